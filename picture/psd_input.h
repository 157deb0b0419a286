#pragma once
// Bounded big-endian input for the PSD reader.
//
// psd_input reads from a zk::c_read_stream and keeps its own position, so that a
// hostile file can never make the reader step outside the block it is reading:
// every read is checked against the current limit (at first the end of the file;
// narrowed to a section's, a record's or a channel's end with psd_input::scope)
// and throws "error" when it would pass it. Positions are 64-bit and never taken
// from the stream again after construction (the stream's own tell may cost a
// system call).
#include <cstdint>
#include <string>

namespace zk {
class c_read_stream;
}

class psd_input {
public:
    explicit psd_input(zk::c_read_stream* stream);

    int64_t pos() const { return m_pos; }
    int64_t size() const { return m_size; }
    int64_t limit() const { return m_limit; }
    // Bytes between the position and the current limit.
    int64_t left() const { return m_limit - m_pos; }

    void read(void* buf, int64_t n);
    uint8_t u8();
    uint16_t u16();
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32();
    int32_t i32() { return int32_t(u32()); }
    // Four bytes compared with an expected signature.
    bool signature(const char* expected);
    // Four bytes as text.
    std::string key();
    // A counted string (length byte, then the bytes) padded so that the whole field
    // is a multiple of `pad` bytes (1: no pad).
    std::string counted(int pad);

    // Moves to an absolute position inside the current limit ("error" otherwise).
    void seek(int64_t position);
    void skip(int64_t n) { seek(m_pos + n); }
    // The end of a block of n bytes starting at the position; "error" when it would
    // run past the current limit.
    int64_t end_of(int64_t n) const;

    // Narrows the limit to `end` (which must lie within the current one) for the
    // scope's life.
    class scope {
    public:
        scope(psd_input& in, int64_t end);
        ~scope() { m_in.m_limit = m_saved; }
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        psd_input& m_in;
        int64_t m_saved;
    };

private:
    zk::c_read_stream* m_stream;
    int64_t m_pos = 0;
    int64_t m_size = 0;
    int64_t m_limit = 0;
};
