#pragma once
// Crafted PNG files that cost a careless reader gigabytes: a chunk declaring far
// more bytes than the file holds, and a header declaring a huge picture over a
// few bytes of data. Both are a few hundred bytes.
#include <cstdint>
#include <string>
#include <sys/resource.h>

namespace zk_test {

inline uint32_t png_crc(const std::string& bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

inline void put_be32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(char((v >> shift) & 0xFF));
}

// A whole chunk: length, type, data and the CRC of type and data.
inline std::string png_chunk(const std::string& type, const std::string& data)
{
    std::string s;
    put_be32(s, uint32_t(data.size()));
    s += type + data;
    put_be32(s, png_crc(type + data));
    return s;
}

inline std::string png_with_header(uint32_t width, uint32_t height)
{
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
}

// 260 bytes: a 1 x 1 picture, then a text chunk declaring 0x50000000 bytes
// (1.3 GB) that holds 219.
inline std::string png_chunk_bomb()
{
    std::string s = png_with_header(1, 1);
    put_be32(s, 0x50000000);
    s += "zTXt";
    s += std::string(260 - s.size(), 'x');
    return s;
}

// A 16000 x 16000 RGBA picture (1 GB of pixels) whose data is a few zero bytes.
inline std::string png_size_bomb()
{
    const std::string idat("\x78\x9c\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01", 12); // zlib of 00 00 00 00
    return png_with_header(16000, 16000) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

inline long peak_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace zk_test
