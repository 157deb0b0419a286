#pragma once
// Byte streams and the safe-save writer.
//
// Two layers. TStream and its descendants are raw byte streams (a POSIX file, or a
// block of memory); c_stream and its buffered reader and writer serialise typed
// values onto a raw stream they own. Integers, floats and doubles go out in
// little-endian byte order; write_int16_be/write_uint16_be/write_int32_be write
// big-endian for formats that need it. A string is an unsigned 32-bit byte count
// followed by exactly those bytes.
//
// Errors are thrown as C strings: "open error" (a file cannot be opened or
// created, or the path is a directory), "nop" (typed slot called on a plain
// c_stream), "error" (write on a reader, read on a writer, a read past the end of
// the data, a string count beyond the bytes left or beyond max_string_bytes).
// Reads never hand out stale bytes: a read that cannot be satisfied throws.
//
// Writers never throw on a failed write: they keep a sticky error flag (failed())
// that a short write, a failed seek, flush, sync or close sets.
//
// Safe save (c_write_stream_temp): the content goes to a new file with a short
// random name (".zk" and eight letters or digits) in the target's folder, so every
// name the folder accepts can be saved; commit() flushes, syncs and closes it, and
// only when all of that succeeded keeps the old target as "<path>.bak" (replacing
// an older backup; skipped when that name is too long) and renames the new file to
// the path. The old target stays in place until that rename replaces it in one
// step. A failed or abandoned save removes the temporary file and leaves the
// target and its backup as they were.
//
// A save never writes through a symbolic link: a link at the path is itself
// replaced by the new file (moved to "<path>.bak" when a backup is kept), so a
// link cannot send the content out of the folder. A directory, device, pipe or
// socket at the path is refused. An existing regular target's permission bits are
// kept (intersected with the requested ones).
#include <cstdint>
#include <memory>
#include <string>

namespace zk {

class TStream {
public:
    virtual ~TStream() = default;
    // Number of bytes read (0 on failure or at the end).
    virtual int32_t Read(void* buf, uint32_t count) = 0;
    // Number of bytes written.
    virtual int32_t Write(const void* buf, uint32_t count) = 0;
    virtual int64_t GetPosition() = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end. Returns
    // the new position, -1 on failure.
    virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
    virtual int64_t GetSize() = 0;
};

class t_stream : public TStream {
public:
    int64_t GetPosition() override { return Seek(0, 1); }
    int64_t GetSize() override;
    virtual int64_t SetPosition(int64_t position) { return Seek(position, 0); }
};

// A stream over a POSIX file descriptor (not closed by this class).
class t_handle_stream : public t_stream {
public:
    explicit t_handle_stream(int fd = -1) : fd_(fd) {}
    int32_t Read(void* buf, uint32_t count) override;
    int32_t Write(const void* buf, uint32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    int handle() const { return fd_; }

protected:
    int fd_;
};

// A file opened by path. Mode word: 0xFFFF creates or truncates (read and write,
// permission bits `perms`); any other value opens an existing file with the access
// in bits 0-1 (0 read, 1 write, 2 both); an access of 3 or a share field (bits 4-7)
// above 4 opens nothing, and the stream then reads and writes nothing. Throws
// "open error" when the file cannot be opened or is a directory.
class t_file_stream : public t_handle_stream {
public:
    static constexpr uint16_t mode_read = 0;
    static constexpr uint16_t mode_create = 0xFFFF;

    t_file_stream(const std::string& path, uint16_t mode, unsigned perms = 0644);
    ~t_file_stream() override;
    // Takes over an open descriptor.
    static t_file_stream* adopt(int fd);

    bool is_open() const { return fd_ >= 0; }
    bool sync();
    // Closes now; false when the close reported an error.
    bool close();

private:
    t_file_stream() = default;
};

// A growable block of memory (tests, and callers that want bytes rather than a file).
class t_memory_stream : public t_stream {
public:
    t_memory_stream() = default;
    explicit t_memory_stream(std::string bytes) : data_(std::move(bytes)) {}
    int32_t Read(void* buf, uint32_t count) override;
    int32_t Write(const void* buf, uint32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    int64_t GetSize() override { return int64_t(data_.size()); }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    size_t pos_ = 0;
};

class c_stream {
public:
    static constexpr uint32_t max_string_bytes = 64u << 20;

    explicit c_stream(TStream* inner) : inner_(inner) {}
    virtual ~c_stream();
    c_stream(const c_stream&) = delete;
    c_stream& operator=(const c_stream&) = delete;

    // Reads exactly n bytes or throws "error".
    virtual void read(void* buf, uint32_t n);
    virtual void write(const void* buf, uint32_t n);
    virtual void skip(int64_t n);
    virtual int64_t tell();
    virtual uint32_t io_u32(uint32_t v);
    virtual uint8_t io_u8(uint8_t v);
    virtual bool io_bool(bool v);
    virtual std::string io_string(const std::string& s);

    int32_t read_int32();
    uint32_t read_uint32();
    int16_t read_int16();
    uint16_t read_uint16();
    int8_t read_int8();
    uint8_t read_uchar();
    char read_char();
    bool read_bool();
    double read_double();
    float read_float();
    std::string read_string();

    void write_int32(int32_t v);
    void write_uint32(uint32_t v);
    void write_int16(int16_t v);
    void write_uint16(uint16_t v);
    void write_int8(int8_t v);
    void write_uchar(uint8_t v);
    void write_uint8(uint8_t v);
    void write_bool(bool v);
    void write_double(double v);
    void write_float(float v);
    void write_int16_be(int16_t v);
    void write_uint16_be(uint16_t v);
    void write_int32_be(int32_t v);
    void write_string(const std::string& s);

    // Bytes between the position and the end of the data (-1 when unknown).
    virtual int64_t remaining();
    // True once a write, seek or flush has failed; error_number() is the system's
    // error number of the first failure.
    bool failed() const { return failed_; }
    int error_number() const { return error_number_; }
    TStream* inner() { return inner_; }

protected:
    void set_failed();

    TStream* inner_;
    bool failed_ = false;
    int error_number_ = 0;
};

class c_read_stream : public c_stream {
public:
    static constexpr uint32_t capacity = 1024;

    explicit c_read_stream(TStream* inner);
    void read(void* buf, uint32_t n) override;
    void write(const void* buf, uint32_t n) override; // throws "error"
    void skip(int64_t n) override;
    int64_t tell() override;
    uint32_t io_u32(uint32_t) override { return read_uint32(); }
    uint8_t io_u8(uint8_t) override { return read_uchar(); }
    bool io_bool(bool) override { return read_bool(); }
    std::string io_string(const std::string&) override { return read_string(); }
    int64_t remaining() override;

    // Empties the buffer and moves the inner stream to the position.
    void seek_from_start(int64_t position);

private:
    std::unique_ptr<uint8_t[]> buf_;
    uint32_t index_ = 0;
    uint32_t filled_ = 0;
};

class c_write_stream : public c_stream {
public:
    static constexpr uint32_t capacity = 1024;

    explicit c_write_stream(TStream* inner);
    // Writes out the buffered bytes, then deletes the inner stream.
    ~c_write_stream() override;
    void read(void* buf, uint32_t n) override; // throws "error"
    void write(const void* buf, uint32_t n) override;
    void skip(int64_t n) override;
    int64_t tell() override;
    uint32_t io_u32(uint32_t v) override
    {
        write_uint32(v);
        return v;
    }
    uint8_t io_u8(uint8_t v) override
    {
        write_uchar(v);
        return v;
    }
    bool io_bool(bool v) override
    {
        write_bool(v);
        return v;
    }
    std::string io_string(const std::string& s) override
    {
        write_string(s);
        return s;
    }

    void seek_set(int64_t position);
    void flush();

private:
    std::unique_ptr<uint8_t[]> buf_;
    uint32_t fill_ = 0;
};

class c_write_stream_temp {
public:
    enum class backup { keep, none };

    // Throws "open error" when the path is not a file that may be replaced or the
    // temporary file cannot be created; nothing on disk is touched then.
    explicit c_write_stream_temp(const std::string& path, unsigned perms = 0644, backup b = backup::keep);
    // The same without throwing: null, and the reason in `why`, on failure.
    static std::unique_ptr<c_write_stream_temp> open(const std::string& path, unsigned perms, backup b,
                                                     std::string& why);
    virtual ~c_write_stream_temp();
    c_write_stream_temp(const c_write_stream_temp&) = delete;
    c_write_stream_temp& operator=(const c_write_stream_temp&) = delete;

    // The writer to put the content through; null after commit.
    c_write_stream* stream() { return writer_; }
    // Call at most once, after everything is written. True when the new content is at
    // the path; otherwise error() says why.
    bool commit();
    // Why the save failed (the system's text for the first error); empty while none did.
    const std::string& error() const { return error_; }

    const std::string& target_path() const { return target_; }
    const std::string& written_path() const { return written_; }

private:
    struct no_throw {};
    c_write_stream_temp(const std::string& path, unsigned perms, backup b, no_throw);
    void discard();
    bool fail(int err);

    std::string target_;
    std::string written_;
    backup backup_;
    std::string error_;
    c_write_stream* writer_ = nullptr;
    t_file_stream* file_ = nullptr; // owned by writer_
};

} // namespace zk
