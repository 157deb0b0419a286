/*
 * Raw streams over a file descriptor or a memory buffer take seek origins 0 (start), 1 (current)
 * and 2 (end). c_stream owns one raw stream and reads and writes values as little-endian bytes; it
 * throws on a short read and records the first failed write instead of throwing. Buffered readers
 * and writers sit on top of it. c_write_stream_temp writes into a file created beside the target,
 * and on commit() it flushes, syncs and closes that file, can keep a backup, and renames the file
 * over the target; a save that is not committed removes its file.
 */
#include "base/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/file.h"

namespace zk {

// ---- raw streams ----------------------------------------------------------

int64_t t_stream::GetSize()
{
    // Saves the current position, seeks to the end to learn the size and seeks back, so the
    // position is unchanged afterward.
    int64_t p = Seek(0, 1);
    int64_t end = Seek(0, 2);
    Seek(p, 0);
    return end;
}

int32_t t_handle_stream::Read(void* buf, uint32_t count)
{
    if (fd_ < 0)
        return 0;
    // The count is capped so the result fits in int32_t; a failed read is reported as zero bytes,
    // which callers see as a short read.
    count = std::min<uint32_t>(count, 0x7FFFFFFF);
    int64_t r = sys::read_some(fd_, buf, count);
    return r < 0 ? 0 : int32_t(r);
}

int32_t t_handle_stream::Write(const void* buf, uint32_t count)
{
    if (fd_ < 0)
        return 0;
    count = std::min<uint32_t>(count, 0x7FFFFFFF);
    return int32_t(sys::write_all(fd_, buf, count));
}

int64_t t_handle_stream::Seek(int64_t offset, uint16_t origin)
{
    if (fd_ < 0)
        return -1;
    return sys::seek(fd_, offset, origin);
}

t_file_stream::t_file_stream(const std::string& path, uint16_t mode, unsigned perms)
{
    if (mode == mode_create) {
        fd_ = sys::create_truncate(path, perms);
    } else {
        // The low two bits pick the access (0 read, 1 write, 2 both), and bits 4 to 7 hold a share
        // value that is only range-checked.
        const int access = mode & 3;
        const int share = (mode >> 4) & 15;
        if (access == 3 || share > 4)
            return; // opens nothing; reads and writes deliver nothing
        fd_ = sys::open_existing(path, access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
    }
    if (fd_ < 0)
        throw "open error";
}

t_file_stream::~t_file_stream() { close(); }

t_file_stream* t_file_stream::adopt(int fd)
{
    auto* s = new t_file_stream();
    s->fd_ = fd;
    return s;
}

bool t_file_stream::sync() { return fd_ >= 0 && sys::sync(fd_); }

bool t_file_stream::close()
{
    if (fd_ < 0)
        return true;
    // The descriptor is forgotten even when closing it fails, so a second close() reports success
    // without touching it again.
    bool ok = sys::close_fd(fd_);
    fd_ = -1;
    return ok;
}

int32_t t_memory_stream::Read(void* buf, uint32_t count)
{
    size_t n = pos_ < data_.size() ? std::min<size_t>(count, data_.size() - pos_) : 0;
    n = std::min<size_t>(n, 0x7FFFFFFF);
    if (n == 0)
        return 0; // at or past the end (a seek may go beyond it)
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
}

int32_t t_memory_stream::Write(const void* buf, uint32_t count)
{
    count = std::min<uint32_t>(count, 0x7FFFFFFF);
    if (pos_ + count > data_.size())
        data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buf, count);
    pos_ += count;
    return int32_t(count);
}

int64_t t_memory_stream::Seek(int64_t offset, uint16_t origin)
{
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos_) : origin == 2 ? int64_t(data_.size()) : -1;
    // An unknown origin or a position before the start fails with -1; a position past the end is
    // allowed.
    if (base < 0 || base + offset < 0)
        return -1;
    pos_ = size_t(base + offset);
    return int64_t(pos_);
}

// ---- serialising streams --------------------------------------------------

c_stream::~c_stream() { delete inner_; }

void c_stream::read(void* buf, uint32_t n)
{
    if (n == 0)
        return;
    // A short read throws, so a caller never takes a partly filled buffer as a value.
    if (!inner_ || inner_->Read(buf, n) != int32_t(n))
        throw "error";
}

void c_stream::write(const void* buf, uint32_t n)
{
    if (n == 0)
        return;
    errno = 0;
    if (!inner_ || inner_->Write(buf, n) != int32_t(n))
        set_failed();
}

// Keeps the error number of the first failure only; later failures just leave failed_ set.
void c_stream::set_failed()
{
    // A write that wrote nothing may leave no reason; it is still a write that
    // did not reach the disk.
    if (!failed_)
        error_number_ = errno ? errno : EIO;
    failed_ = true;
}

void c_stream::skip(int64_t n)
{
    errno = 0;
    if (!inner_ || inner_->Seek(n, 1) < 0)
        set_failed();
}

int64_t c_stream::tell() { return inner_ ? inner_->GetPosition() : -1; }

uint32_t c_stream::io_u32(uint32_t) { throw "nop"; }

uint8_t c_stream::io_u8(uint8_t) { throw "nop"; }

bool c_stream::io_bool(bool) { throw "nop"; }

std::string c_stream::io_string(const std::string&) { throw "nop"; }

int64_t c_stream::remaining()
{
    if (!inner_)
        return -1;
    int64_t pos = inner_->GetPosition();
    int64_t size = inner_->GetSize();
    return pos < 0 || size < 0 ? -1 : std::max<int64_t>(size - pos, 0);
}

namespace {
// Little-endian bytes of an integer of N bytes.
template <class T>
T read_le(c_stream& s)
{
    uint8_t b[sizeof(T)];
    s.read(b, sizeof(T));
    // Bytes are assembled in an unsigned type so that signed values come back bit for bit: 01 02
    // 00 00 read as int32_t gives 513, and FF FF FF FF gives -1.
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= std::make_unsigned_t<T>(b[i]) << (8 * i);
    return T(v);
}

template <class T>
void write_le(c_stream& s, T value)
{
    auto v = std::make_unsigned_t<T>(value);
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = uint8_t(v >> (8 * i));
    s.write(b, sizeof(T));
}

template <class T>
void write_be(c_stream& s, T value)
{
    auto v = std::make_unsigned_t<T>(value);
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        b[sizeof(T) - 1 - i] = uint8_t(v >> (8 * i));
    s.write(b, sizeof(T));
}
} // namespace

int32_t c_stream::read_int32() { return read_le<int32_t>(*this); }
uint32_t c_stream::read_uint32() { return read_le<uint32_t>(*this); }
int16_t c_stream::read_int16() { return read_le<int16_t>(*this); }
uint16_t c_stream::read_uint16() { return read_le<uint16_t>(*this); }
int8_t c_stream::read_int8() { return read_le<int8_t>(*this); }
uint8_t c_stream::read_uchar() { return read_le<uint8_t>(*this); }
char c_stream::read_char() { return char(read_le<uint8_t>(*this)); }
bool c_stream::read_bool() { return read_le<uint8_t>(*this) != 0; }

double c_stream::read_double()
{
    uint64_t bits = read_le<uint64_t>(*this);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float c_stream::read_float()
{
    uint32_t bits = read_le<uint32_t>(*this);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string c_stream::read_string()
{
    const uint32_t n = read_uint32();
    if (n == 0)
        return std::string();
    const int64_t left = remaining();
    // The length is checked against max_string_bytes and against what is left in the stream before
    // any memory is taken, so a corrupt length throws instead of allocating; a stream of unknown
    // size throws too.
    if (n > max_string_bytes || left < 0 || int64_t(n) > left)
        throw "error";
    std::string s(n, '\0');
    read(s.data(), n);
    return s;
}

void c_stream::write_int32(int32_t v) { write_le(*this, v); }
void c_stream::write_uint32(uint32_t v) { write_le(*this, v); }
void c_stream::write_int16(int16_t v) { write_le(*this, v); }
void c_stream::write_uint16(uint16_t v) { write_le(*this, v); }
void c_stream::write_int8(int8_t v) { write_le(*this, v); }
void c_stream::write_uchar(uint8_t v) { write_le(*this, v); }
void c_stream::write_uint8(uint8_t v) { write_le(*this, v); }
void c_stream::write_bool(bool v) { write_le(*this, uint8_t(v ? 1 : 0)); }
void c_stream::write_int16_be(int16_t v) { write_be(*this, v); }
void c_stream::write_uint16_be(uint16_t v) { write_be(*this, v); }
void c_stream::write_int32_be(int32_t v) { write_be(*this, v); }

void c_stream::write_double(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    write_le(*this, bits);
}

void c_stream::write_float(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    write_le(*this, bits);
}

void c_stream::write_string(const std::string& s)
{
    write_uint32(uint32_t(s.size()));
    write(s.data(), uint32_t(s.size()));
}

// ---- buffered reader ------------------------------------------------------

c_read_stream::c_read_stream(TStream* inner) : c_stream(inner), buf_(new uint8_t[capacity]) {}

void c_read_stream::read(void* dst, uint32_t n)
{
    auto* out = static_cast<uint8_t*>(dst);
    const uint32_t avail = filled_ - index_;
    if (avail >= n) {
        std::memcpy(out, buf_.get() + index_, n);
        index_ += n;
        return;
    }
    std::memcpy(out, buf_.get() + index_, avail);
    index_ = filled_;
    const uint32_t rest = n - avail;
    if (!inner_)
        throw "error";
    // A request of a whole buffer or more is read straight into the destination and leaves the
    // buffer empty.
    if (rest >= capacity) {
        if (inner_->Read(out + avail, rest) != int32_t(rest))
            throw "error";
        return;
    }
    const int32_t got = inner_->Read(buf_.get(), capacity);
    filled_ = got > 0 ? uint32_t(got) : 0;
    // A refill that brings fewer bytes than needed throws, with the buffer marked as used up.
    if (filled_ < rest) {
        index_ = filled_;
        throw "error";
    }
    std::memcpy(out + avail, buf_.get(), rest);
    index_ = rest;
}

void c_read_stream::write(const void*, uint32_t) { throw "error"; }

int64_t c_read_stream::tell()
{
    if (!inner_)
        return -1;
    // The inner stream is already past the buffered bytes, so the unread ones are taken off: inner
    // at 4096 after a refill of 4096 bytes, with 10 taken, gives 10.
    return inner_->GetPosition() - filled_ + index_;
}

// Unlike the base class, a skip here is an absolute seek that throws on failure.
void c_read_stream::skip(int64_t n) { seek_from_start(tell() + n); }

int64_t c_read_stream::remaining()
{
    if (!inner_)
        return -1;
    int64_t size = inner_->GetSize();
    int64_t pos = tell();
    return pos < 0 || size < 0 ? -1 : std::max<int64_t>(size - pos, 0);
}

void c_read_stream::seek_from_start(int64_t position)
{
    index_ = filled_ = 0;
    if (!inner_ || position < 0 || inner_->Seek(position, 0) < 0)
        throw "error";
}

// ---- buffered writer ------------------------------------------------------

c_write_stream::c_write_stream(TStream* inner) : c_stream(inner), buf_(new uint8_t[capacity]) {}

c_write_stream::~c_write_stream() { flush(); }

void c_write_stream::read(void*, uint32_t) { throw "error"; }

void c_write_stream::write(const void* src, uint32_t n)
{
    // Pending bytes go out before a write that would not fit, which keeps the bytes in order; the
    // 64-bit sum keeps fill_ + n from wrapping.
    if (fill_ + uint64_t(n) > capacity)
        flush();
    if (n <= capacity) {
        std::memcpy(buf_.get() + fill_, src, n);
        fill_ += n;
    } else {
        // A block larger than the buffer bypasses it and goes straight to the inner stream.
        c_stream::write(src, n);
    }
}

void c_write_stream::flush()
{
    // Pending bytes with no inner stream to take them mark the stream failed; in either case the
    // buffer is emptied.
    if (inner_ && fill_ >= 1)
        c_stream::write(buf_.get(), fill_);
    else if (!inner_ && fill_ >= 1)
        set_failed();
    fill_ = 0;
}

int64_t c_write_stream::tell() { return inner_ ? inner_->GetPosition() + fill_ : -1; }

void c_write_stream::skip(int64_t n)
{
    flush();
    c_stream::skip(n);
}

void c_write_stream::seek_set(int64_t position)
{
    flush();
    errno = 0;
    if (!inner_ || inner_->Seek(position, 0) < 0)
        set_failed();
}

// ---- safe save ------------------------------------------------------------

c_write_stream_temp::c_write_stream_temp(const std::string& path, unsigned perms, backup b)
    : c_write_stream_temp(path, perms, b, no_throw{})
{
    if (!writer_)
        throw "open error";
}

std::unique_ptr<c_write_stream_temp> c_write_stream_temp::open(const std::string& path, unsigned perms, backup b,
                                                               std::string& why)
{
    std::unique_ptr<c_write_stream_temp> save(new c_write_stream_temp(path, perms, b, no_throw{}));
    if (save->writer_)
        return save;
    why = save->error_;
    return nullptr;
}

c_write_stream_temp::c_write_stream_temp(const std::string& path, unsigned perms, backup b, no_throw)
    : target_(path), backup_(b)
{
    unsigned existing = 0;
    // An empty path is refused as a directory would be; for an existing regular file, the new file
    // gets no permission bits that the old one lacked.
    switch (path.empty() ? sys::path_kind::directory : sys::classify_path(path, existing)) {
    case sys::path_kind::directory: fail(EISDIR); return;
    case sys::path_kind::other: error_ = "not a regular file"; return;
    case sys::path_kind::regular: perms &= existing; break;
    case sys::path_kind::symlink: // replaced by the new file; what it points at is not ours
    case sys::path_kind::missing: break;
    }
    // umask may narrow the bits; it never widens them, so a private file stays private.
    const int fd = sys::create_temp_beside(path, perms, written_);
    if (fd < 0) {
        fail(errno);
        return;
    }
    // The writer owns the file stream, since c_stream deletes its inner stream, so file_ is only a
    // view that commit() uses to sync and close.
    file_ = t_file_stream::adopt(fd);
    writer_ = new c_write_stream(file_);
}

c_write_stream_temp::~c_write_stream_temp()
{
    // A save destroyed without commit() leaves the target as it was and removes the file written
    // beside it.
    if (writer_)
        discard();
}

bool c_write_stream_temp::fail(int err)
{
    // Keeps the first message only, and an error number of zero is reported as EIO; returning
    // false lets callers return fail(...) directly.
    if (error_.empty())
        error_ = sys::error_text(err ? err : EIO);
    return false;
}

void c_write_stream_temp::discard()
{
    // Deleting the writer flushes it and deletes, and so closes, the file stream; file_ then only
    // needs clearing.
    delete writer_;
    writer_ = nullptr;
    file_ = nullptr;
    if (!written_.empty())
        sys::remove_file(written_);
}

bool c_write_stream_temp::commit()
{
    if (!writer_)
        return fail(EBADF);
    writer_->flush();
    if (writer_->failed()) {
        fail(writer_->error_number());
        discard();
        return false;
    }
    // The data is synced and the file closed before the rename, so the target is only ever
    // replaced by complete content.
    if (!file_->sync() || !file_->close()) {
        fail(errno);
        discard();
        return false;
    }
    // Clearing writer_ keeps the destructor from discarding a save that is about to be renamed
    // into place.
    delete writer_;
    writer_ = nullptr;
    file_ = nullptr;

    std::string bak;
    unsigned ignored = 0;
    // bak stays set only when the target was renamed aside, the one case that needs moving back if
    // the rename below fails; after a hard link the target never left its place.
    if (backup_ == backup::keep && sys::classify_path(target_, ignored) != sys::path_kind::missing) {
        bak = target_ + ".bak";
        if (sys::classify_path(bak, ignored) == sys::path_kind::directory) {
            bak.clear(); // never removed to make room
        } else {
            sys::remove_file(bak);
            // A hard link keeps the target in place until the rename below replaces
            // it in one step; where links are not supported the target is moved aside
            // instead (and moved back should the rename fail). A name too long for
            // the backup fails both: the save goes on without one.
            if (sys::link_path(target_, bak))
                bak.clear();
            else if (!sys::rename_path(target_, bak))
                bak.clear();
        }
    }
    // fail() runs before the backup is moved back, so errno is still that of the failed rename.
    if (!sys::rename_path(written_, target_)) {
        fail(errno);
        if (!bak.empty())
            sys::rename_path(bak, target_);
        sys::remove_file(written_);
        return false;
    }
    sys::sync_folder_of(target_);
    return true;
}

} // namespace zk
