/*
 * Implements psd_input's checked reading. The constructor takes the start position and the file
 * size from the stream once, every read and seek is tested against the current limit before the
 * stream is touched, and scope narrows that limit for one block.
 */
#include "picture/psd_input.h"

#include "base/streams.h"

psd_input::psd_input(zk::c_read_stream* stream) : m_stream(stream)
{
    if (!stream)
        throw "error";
    m_pos = stream->tell();
    const int64_t rest = stream->remaining();
    if (m_pos < 0 || rest < 0)
        throw "error";
    m_size = m_limit = m_pos + rest;
}

void psd_input::read(void* buf, int64_t n)
{
    // Testing against left() rather than the file size keeps a read inside the innermost open
    // scope.
    if (n < 0 || n > left())
        throw "error";
    if (n == 0)
        return;
    m_stream->read(buf, uint32_t(n));
    m_pos += n;
}

uint8_t psd_input::u8()
{
    uint8_t b;
    read(&b, 1);
    return b;
}

uint16_t psd_input::u16()
{
    uint8_t b[2];
    read(b, 2);
    return uint16_t((b[0] << 8) | b[1]);
}

uint32_t psd_input::u32()
{
    uint8_t b[4];
    read(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

bool psd_input::signature(const char* expected) { return key() == std::string(expected, 4); }

std::string psd_input::key()
{
    std::string s(4, '\0');
    read(s.data(), 4);
    return s;
}

std::string psd_input::counted(int pad)
{
    const int n = u8();
    std::string s(size_t(n), '\0');
    read(s.data(), n);
    const int field = n + 1;
    // Example: a 5-byte name with pad 4 makes a 6-byte field, so 2 bytes are skipped to reach 8.
    if (pad > 1 && field % pad)
        skip(pad - field % pad);
    return s;
}

void psd_input::seek(int64_t position)
{
    if (position < 0 || position > m_limit)
        throw "error";
    if (position != m_pos)
        m_stream->seek_from_start(position);
    m_pos = position;
}

int64_t psd_input::end_of(int64_t n) const
{
    if (n < 0 || n > left())
        throw "error";
    return m_pos + n;
}

psd_input::scope::scope(psd_input& in, int64_t end) : m_in(in), m_saved(in.m_limit)
{
    // Scopes must nest: the end may not pass the enclosing limit, and each destructor restores the
    // limit it replaced.
    if (end < in.m_pos || end > in.m_limit)
        throw "error";
    in.m_limit = end;
}
