/*
 * Checks the PackBits encoder and decoder against fixed byte layouts and bounds. Each case goes
 * through encode, which writes into a memory stream and checks the returned count against both the
 * bytes written and packbits_size. It then goes back through decode, with the source length as the
 * output size. The decoder tests feed hand-built packets and expect a thrown C string "error" when
 * a packet would overrun the output or the input runs short, and they check that an overflowing
 * packet leaves the output untouched.
 */
#include "base/packbits.h"
#include "base/streams.h"

#include <gtest/gtest.h>

namespace {
// Renders bytes as space-separated, two-digit uppercase hex, so bytes 0xFE 0x61 become "FE 61" and
// the expected encodings can be written as readable strings.
std::string hex(const std::string& bytes)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string encode(const std::string& src)
{
    auto* mem = new zk::t_memory_stream;
    zk::c_write_stream w(mem);
    const auto* p = reinterpret_cast<const uint8_t*>(src.data());
    const uint32_t written = zk::packbits_write(w, p, uint32_t(src.size()));
    // Flush before reading mem, since bytes the write stream still buffers would otherwise be
    // missing from data().
    w.flush();
    EXPECT_EQ(written, mem->data().size());
    EXPECT_EQ(zk::packbits_size(p, uint32_t(src.size())), written);
    return mem->data();
}

std::string decode(const std::string& packed, uint32_t out_size)
{
    zk::c_read_stream r(new zk::t_memory_stream(packed));
    std::string out(out_size, '\0');
    // The last argument is the number of packed bytes the decoder is told it may consume, not the
    // output size.
    zk::packbits_read(r, reinterpret_cast<uint8_t*>(out.data()), out_size, int32_t(packed.size()));
    return out;
}

// Alternating 'b' and 'a' never puts two equal bytes side by side, so the encoder can only emit
// literal packets.
std::string no_runs(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char(i % 2 ? 'a' : 'b');
    return s;
}
} // namespace

TEST(PackBits, EncoderTable)
{
    struct Case {
        std::string src;
        std::string expect;
    };
    // A header of 0 to 127 means that many plus one literal bytes follow, while 0xFE (-2) repeats
    // the next byte three times and 0x82 (-126) repeats it 127 times. So 128 'a' become a 127-byte
    // run plus a one-byte literal, and two equal bytes stay a literal because a run needs three.
    const Case cases[] = {
        {"", ""},
        {"a", "00 61"},
        {"aa", "01 61 61"},
        {"aaa", "FE 61"},
        {std::string(127, 'a'), "82 61"},
        {std::string(128, 'a'), "82 61 00 61"},
        {std::string(129, 'a'), "82 61 01 61 61"},
        {std::string(130, 'a'), "82 61 FE 61"},
        {"abccc", "01 61 62 FE 63"},
    };
    for (const auto& c : cases) {
        const std::string packed = encode(c.src);
        EXPECT_EQ(hex(packed), c.expect) << c.src.size();
        EXPECT_EQ(decode(packed, uint32_t(c.src.size())), c.src);
    }

    // Literal packets carry at most 127 bytes: 127 + 127 + 46 = 300, with headers 0x7E, 0x7E and
    // 0x2D at offsets 0, 128 and 256, giving 300 + 3 = 303 bytes.
    const std::string packed = encode(no_runs(300));
    ASSERT_EQ(packed.size(), 303u);
    EXPECT_EQ(uint8_t(packed[0]), 0x7E);
    EXPECT_EQ(uint8_t(packed[128]), 0x7E);
    EXPECT_EQ(uint8_t(packed[256]), 0x2D);

    // The full 127-byte literal packet is closed before the run, so the run's packet starts at
    // offset 128.
    const std::string lit_then_run = encode(no_runs(127) + "zzz");
    EXPECT_EQ(hex(lit_then_run.substr(128)), "FE 7A");
    EXPECT_EQ(uint8_t(lit_then_run[0]), 0x7E);
}

TEST(PackBits, DecoderBounds)
{
    // A packet ending exactly at the end of the output is fine; one byte more is not.
    EXPECT_EQ(decode(std::string("\xFE\x61", 2), 3), "aaa");
    EXPECT_EQ(decode(std::string("\x02xyz", 4), 3), "xyz");
    // 0xFD (-3) asks for four copies and 0x03 for four literal bytes, each one byte more than the
    // 3-byte output holds.
    for (const std::string& bad : {std::string("\xFD\x61", 2), std::string("\x03wxyz", 5)}) {
        std::string out(3, '\0');
        zk::c_read_stream r(new zk::t_memory_stream(bad));
        try {
            zk::packbits_read(r, reinterpret_cast<uint8_t*>(out.data()), 3, int32_t(bad.size()));
            ADD_FAILURE() << "overflow accepted";
        } catch (const char* e) {
            EXPECT_STREQ(e, "error");
        }
        EXPECT_EQ(out, std::string(3, '\0')); // nothing of the packet stored
    }
    // -128 is a no-op; input that ends early throws.
    EXPECT_EQ(decode(std::string("\x80\xFE\x61", 3), 3), "aaa");
    // Header 0x05 asks for six literal bytes, but only two follow in the stream.
    zk::c_read_stream r(new zk::t_memory_stream(std::string("\x05"
                                                            "ab",
                                                            3)));
    uint8_t out[6];
    EXPECT_THROW(zk::packbits_read(r, out, 6, 10), const char*);
}
