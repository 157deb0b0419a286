/*
 * Tests the buffered binary streams and the file-level pieces beneath them. c_write_stream and
 * c_read_stream wrap a raw memory or file stream and buffer transfers. Integers are written
 * little-endian unless a _be writer is used, and strings as a 32-bit count followed by their
 * bytes. spy_stream counts the raw calls to show when buffering is bypassed. Errors surface as
 * thrown C strings such as "error", "nop" and "open error", and a write failure sticks.
 * c_write_stream_temp saves through a temporary file beside the target; commit puts the new
 * content in place and can keep the old file as .bak, while a failed or abandoned save leaves both
 * files untouched.
 */
#include "base/streams.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "full_disk.h"
#include "test_util.h"

using zk_test::read_all;
using zk_test::write_all;

namespace {
// A raw stream that counts the calls reaching it and can be told to fail writes.
struct spy_stream : zk::t_memory_stream {
    // Counts of calls that reach the raw stream, so tests can tell buffered transfers from direct
    // ones.
    int writes = 0;
    int reads = 0;
    // When set, writes report 0 bytes and store nothing.
    bool fail = false;
    int32_t Write(const void* b, uint32_t n) override
    {
        ++writes;
        return fail ? 0 : t_memory_stream::Write(b, n);
    }
    int32_t Read(void* b, uint32_t n) override
    {
        ++reads;
        return t_memory_stream::Read(b, n);
    }
};

// Runs f and returns the C string it throws, or a marker text if f returns normally; exceptions of
// any other type propagate.
std::string expect_throw_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const char* e) {
        return e;
    }
    return "(nothing thrown)";
}
} // namespace

TEST(Streams, ByteLayoutOfEveryWriter)
{
    auto* mem = new zk::t_memory_stream;
    {
        zk::c_write_stream w(mem);
        w.write_uint32(0x01020304);
        w.write_int32_be(0x01020304);
        w.write_uint16_be(0xABCD);
        w.write_int16(-2);
        w.write_bool(true);
        w.write_int8(-1);
        w.write_string("");
        w.write_string("hi");
        w.write_double(1.0);
        w.write_float(1.0f);
        w.flush();
        // Layout: little-endian uint32, then big-endian int32 and uint16, int16 -2 as FE FF, bool
        // and int8 as one byte each, strings as a little-endian 32-bit count followed by their
        // bytes, double 1.0 as six zeros then F0 3F, and float 1.0 as 00 00 80 3F. In all
        // 4+4+2+2+1+1+4+6+8+4 = 36 bytes.
        const std::string expect("\x04\x03\x02\x01\x01\x02\x03\x04\xAB\xCD\xFE\xFF\x01\xFF"
                                 "\0\0\0\0\x02\0\0\0hi"
                                 "\0\0\0\0\0\0\xF0\x3F"
                                 "\0\0\x80\x3F",
                                 36);
        EXPECT_EQ(mem->data(), expect);

        auto* in = new zk::t_memory_stream(mem->data());
        zk::c_read_stream r(in);
        EXPECT_EQ(r.read_uint32(), 0x01020304u);
        // Reading the big-endian fields with the little-endian readers shows the byte order
        // reversed.
        EXPECT_EQ(r.read_uint32(), 0x04030201u);
        EXPECT_EQ(r.read_uint16(), 0xCDABu);
        EXPECT_EQ(r.read_int16(), -2);
        EXPECT_TRUE(r.read_bool());
        EXPECT_EQ(r.read_int8(), -1);
        EXPECT_EQ(r.read_string(), "");
        EXPECT_EQ(r.read_string(), "hi");
        EXPECT_EQ(r.read_double(), 1.0);
        EXPECT_EQ(r.read_float(), 1.0f);
        // The stream is exhausted at this point, so even a one-byte read throws.
        EXPECT_EQ(expect_throw_text([&] { r.read_uchar(); }), "error");
    }
}

TEST(Streams, ReaderBuffersAndNeverHandsOutStaleBytes)
{
    // Multiplying by 7 makes each byte differ from its neighbours, so bytes handed out from a
    // stale buffer would fail the comparisons.
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    auto* spy = new spy_stream;
    spy->Write(data.data(), uint32_t(data.size()));
    // Rewinds after filling and zeroes the counter, so only the reader's calls are counted.
    spy->Seek(0, 0);
    spy->reads = 0;
    zk::c_read_stream r(spy);
    std::string big(1030, '\0');
    // 1030 bytes exceed the 1024-byte buffer, so they come from the raw stream in a single call.
    r.read(big.data(), 1030); // straight from the file
    EXPECT_EQ(big, data.substr(0, 1030));
    EXPECT_EQ(spy->reads, 1);
    EXPECT_EQ(r.tell(), 1030);
    char small[10];
    r.read(small, 10); // refills 1024 bytes
    EXPECT_EQ(spy->reads, 2);
    EXPECT_EQ(r.tell(), 1040);
    EXPECT_EQ(std::string(small, 10), data.substr(1030, 10));
    // 1040 + 1950 = 2990, so the next byte read is data[2990].
    r.skip(1950);
    EXPECT_EQ(r.read_uchar(), uint8_t(data[2990]));
    char tail[20];
    // Only 9 bytes remain after position 2991, so a 20-byte read throws.
    EXPECT_EQ(expect_throw_text([&] { r.read(tail, 20); }), "error");
    // A read stream refuses writes.
    EXPECT_EQ(expect_throw_text([&] { r.write_uint32(1); }), "error");
}

TEST(Streams, StringCountIsBoundedByWhatIsLeft)
{
    // Both a count of 5 with only three bytes left and the largest possible count must throw.
    for (uint32_t count : {5u, 0xFFFFFFFFu}) {
        auto* mem = new zk::t_memory_stream;
        zk::c_write_stream w(mem);
        w.write_uint32(count);
        w.write("abc", 3);
        w.flush();
        zk::c_read_stream r(new zk::t_memory_stream(mem->data()));
        EXPECT_EQ(expect_throw_text([&] { r.read_string(); }), "error") << count;
    }
    // A stream that claims far more data than the hard cap: the count is refused
    // before anything is allocated.
    struct huge_stream : zk::t_memory_stream {
        using t_memory_stream::t_memory_stream;
        // Reports 2^40 bytes, so only the max_string_bytes cap, not the remaining size, can refuse
        // the count.
        int64_t GetSize() override { return int64_t(1) << 40; }
    };
    std::string head("\0\0\0\0", 4);
    const uint32_t over = zk::c_stream::max_string_bytes + 1;
    std::memcpy(head.data(), &over, 4);
    zk::c_read_stream huge(new huge_stream(head + "abc"));
    EXPECT_EQ(expect_throw_text([&] { huge.read_string(); }), "error");

    std::string s300(300, 'x');
    auto* mem = new zk::t_memory_stream;
    zk::c_write_stream w(mem);
    w.write_string(s300);
    w.flush();
    zk::c_read_stream r(new zk::t_memory_stream(mem->data()));
    // A valid length still round-trips.
    EXPECT_EQ(r.read_string(), s300);
}

TEST(Streams, WriterBufferingTellAndStickyError)
{
    auto* spy = new spy_stream;
    zk::c_write_stream w(spy);
    std::string block(1500, 'a');
    // 1500 bytes exceed the buffer and are written through in one raw call.
    w.write(block.data(), 1500);
    EXPECT_EQ(spy->writes, 1); // straight to the file
    // 1000 bytes fit in the buffer, so they are held back and no raw write happens.
    w.write(block.data(), 1000);
    EXPECT_EQ(spy->writes, 1);
    EXPECT_EQ(w.tell(), 2500);
    // 1000 buffered plus 100 new bytes is more than 1024, so the buffer is flushed first.
    w.write(block.data(), 100); // flushes the 1000 first
    EXPECT_EQ(spy->writes, 2);
    w.seek_set(4);
    w.write_uint32(7);
    // Moving away from offset 4 makes the buffered 7 reach the raw stream at that offset before
    // the check.
    w.seek_set(2600);
    EXPECT_EQ(spy->data().substr(4, 4), std::string("\x07\0\0\0", 4));
    EXPECT_FALSE(w.failed());
    // Failure is sticky: once a flush meets a failing write, failed() stays true even after the
    // raw stream works again.
    spy->fail = true;
    w.write_uchar(1);
    w.flush();
    EXPECT_TRUE(w.failed());
    spy->fail = false;
    w.write_uchar(1);
    w.flush();
    EXPECT_TRUE(w.failed());
    // A write stream refuses reads.
    EXPECT_EQ(expect_throw_text([&] { w.read_uint32(); }), "error");

    zk::c_stream plain(new zk::t_memory_stream);
    // A bare c_stream has no direction, so io_u32 throws "nop".
    EXPECT_EQ(expect_throw_text([&] { plain.io_u32(1); }), "nop");
}

TEST(FileStream, OpenModes)
{
    zk_test::temp_dir dir;
    // Mode 0 opens for reading, so a missing file fails, and a directory fails in either mode.
    EXPECT_EQ(expect_throw_text([&] { zk::t_file_stream f(dir.file("missing"), 0); }), "open error");
    EXPECT_EQ(expect_throw_text([&] { zk::t_file_stream f(dir.path.string(), 0); }), "open error");
    EXPECT_EQ(expect_throw_text([&] { zk::t_file_stream f(dir.path.string(), 0xFFFF); }), "open error");
    {
        zk::t_file_stream f(dir.file("a"), 0xFFFF);
        EXPECT_EQ(f.Write("hello", 5), 5);
        EXPECT_EQ(f.GetSize(), 5);
        EXPECT_EQ(f.GetPosition(), 5);
        // Seeking to 2^33 returns the full position rather than a truncated 32-bit value.
        EXPECT_EQ(f.Seek(int64_t(1) << 33, 0), int64_t(1) << 33); // 64-bit positions
    }
    zk::t_file_stream none(dir.file("a"), 0x0003); // access index 3: no file
    char c;
    // A stream with no file returns 0 from Read instead of throwing.
    EXPECT_EQ(none.Read(&c, 1), 0);
    zk::t_file_stream rd(dir.file("a"), 0);
    char buf[5];
    EXPECT_EQ(rd.Read(buf, 5), 5);
}

TEST(SafeSave, Outcomes)
{
    zk_test::temp_dir dir;
    const std::string p = dir.file("f.bin");
    namespace fs = std::filesystem;
    using zk_test::names_in;

    // New file: written through a short temporary name beside it, no backup made.
    {
        zk::c_write_stream_temp s(p);
        // The temporary sits in the target's folder under an 11-character name that starts with
        // .zk.
        EXPECT_EQ(zk::file_dir(s.written_path()), zk::file_dir(p));
        EXPECT_EQ(zk::file_name(s.written_path()).substr(0, 3), ".zk");
        EXPECT_EQ(zk::file_name(s.written_path()).size(), 11u);
        s.stream()->write("one", 3);
        // The target does not exist until commit.
        EXPECT_FALSE(fs::exists(p));
        EXPECT_TRUE(s.commit());
        EXPECT_EQ(s.error(), "");
    }
    EXPECT_EQ(read_all(p), "one");
    EXPECT_EQ(names_in(dir.path), "f.bin");

    // Existing file: new content in place, old one as the backup (an older backup replaced).
    write_all(p + ".bak", "ancient");
    {
        zk::c_write_stream_temp s(p);
        s.stream()->write("two", 3);
        EXPECT_TRUE(s.commit());
    }
    EXPECT_EQ(read_all(p), "two");
    EXPECT_EQ(read_all(p + ".bak"), "one");

    // Abandoned save: nothing changes, no partial file anywhere.
    {
        // Destroying the object without commit discards the temporary file.
        zk::c_write_stream_temp s(p);
        s.stream()->write("three", 5);
    }
    EXPECT_EQ(read_all(p), "two");
    EXPECT_EQ(read_all(p + ".bak"), "one");
    EXPECT_EQ(names_in(dir.path), "f.bin f.bin.bak");

    // Full disk, whether the content fails while written or only at the final flush:
    // commit fails with the reason and touches neither file.
    for (const size_t size : {5000u, 50u}) {
        bool committed = true;
        std::string why;
        {
            zk_test::disk_full full(10);
            zk::c_write_stream_temp s(p);
            const std::string big(size, 'x');
            s.stream()->write(big.data(), uint32_t(big.size()));
            committed = s.commit();
            why = s.error();
        }
        EXPECT_FALSE(committed) << size;
        EXPECT_NE(why, "") << size;
        EXPECT_EQ(read_all(p), "two");
        EXPECT_EQ(read_all(p + ".bak"), "one");
        EXPECT_EQ(names_in(dir.path), "f.bin f.bin.bak");
    }

    // A directory or a pipe at the target is refused before anything is made.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const std::string& target : {dir.path.string(), dir.file("pipe")}) {
        // The constructor reports the refusal by throwing, while open at the next lines returns
        // null and fills in a reason.
        EXPECT_EQ(expect_throw_text([&] { zk::c_write_stream_temp s(target); }), "open error") << target;
        std::string why;
        EXPECT_EQ(zk::c_write_stream_temp::open(target, 0644, zk::c_write_stream_temp::backup::keep, why), nullptr);
        EXPECT_NE(why, "") << target;
    }
    EXPECT_EQ(names_in(dir.path), "f.bin f.bin.bak pipe");
}

TEST(SafeSave, FolderThatCannotBeWritten)
{
    const std::string p = zk_test::unwritable_folder() + "/zk_safe_save_test";
    EXPECT_EQ(expect_throw_text([&] { zk::c_write_stream_temp s(p); }), "open error");
    std::string why;
    EXPECT_EQ(zk::c_write_stream_temp::open(p, 0644, zk::c_write_stream_temp::backup::none, why), nullptr);
    EXPECT_NE(why, "");
    EXPECT_FALSE(std::filesystem::exists(p));
}

// A link at the path is replaced by the new file; what it points at is never written.
TEST(SafeSave, SymlinkIsReplacedNotFollowed)
{
    namespace fs = std::filesystem;
    using backup = zk::c_write_stream_temp::backup;
    zk_test::temp_dir outside, dir;
    const std::string elsewhere = outside.file("elsewhere.act");
    struct link_case {
        std::string points_at;
        backup keep;
    };
    const link_case cases[] = {
        {elsewhere, backup::keep},
        {elsewhere, backup::none},
        {"/dev/zero", backup::none},
        {outside.file("missing"), backup::keep},
    };
    for (const auto& c : cases) {
        write_all(elsewhere, "theirs");
        const std::string p = dir.file("cols04.act");
        fs::remove(p);
        fs::remove(p + ".bak");
        fs::create_symlink(c.points_at, p);
        {
            // Replacing the link never writes through it: elsewhere keeps "theirs", and /dev/zero
            // is still a character device.
            zk::c_write_stream_temp s(p, 0644, c.keep);
            s.stream()->write("ours", 4);
            ASSERT_TRUE(s.commit()) << c.points_at << ": " << s.error();
        }
        EXPECT_FALSE(fs::is_symlink(p)) << c.points_at;
        EXPECT_EQ(read_all(p), "ours") << c.points_at;
        EXPECT_EQ(read_all(elsewhere), "theirs") << c.points_at;
        EXPECT_TRUE(fs::is_character_file("/dev/zero"));
        // With backup::keep, the old link itself becomes the backup and still points at the same
        // place. With backup::none, no .bak entry exists; symlink_status is used so that even a
        // dangling link would be counted.
        if (c.keep == backup::keep) {
            EXPECT_EQ(fs::read_symlink(p + ".bak"), c.points_at);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(p + ".bak")));
        }
    }
}

// Every name the folder takes can be saved and saved over (a backup whose name
// would be too long is left out).
TEST(SafeSave, LongestNames)
{
    zk_test::temp_dir dir;
    // Names of 250, 251 and 255 characters. Adding ".bak" fits only while length + 4 <= 255, so
    // only the first two lengths get a backup.
    for (const size_t length : {250u, 251u, 255u}) {
        const std::string name = std::string(length - 6, 'n') + ".zclog";
        const std::string p = dir.file(name);
        for (const char* content : {"first", "second"}) {
            zk::c_write_stream_temp s(p);
            s.stream()->write(content, uint32_t(std::strlen(content)));
            ASSERT_TRUE(s.commit()) << length << ": " << s.error();
            EXPECT_EQ(read_all(p), content) << length;
        }
        // Passing an error_code makes exists report false instead of throwing when the name is too
        // long.
        std::error_code too_long;
        EXPECT_EQ(std::filesystem::exists(p + ".bak", too_long), length + 4 <= 255) << length;
        if (length + 4 <= 255) {
            EXPECT_EQ(read_all(p + ".bak"), "first");
        }
    }
}

TEST(SafeSave, PrivateFilesStayPrivate)
{
    zk_test::temp_dir dir;
    const std::string p = dir.file("pass.ini");
    {
        zk::c_write_stream_temp s(p, 0600);
        s.stream()->write("x", 1);
        ASSERT_TRUE(s.commit());
    }
    {
        zk::c_write_stream_temp s(p); // default 0644 narrowed by the existing file
        s.stream()->write("y", 1);
        ASSERT_TRUE(s.commit());
    }
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // No group or other permission bits survive the second save.
    EXPECT_EQ(st.st_mode & 077, 0u);
}
