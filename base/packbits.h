#pragma once
// PackBits run-length coding of byte rows. Headers 0..127 start a literal of h + 1
// bytes, -1..-127 a run of 1 - h copies of the next byte, -128 is a no-op. The
// encoder writes literals of 1..127 bytes and runs of 3..127 bytes only (two equal
// bytes stay literal).
#include <cstdint>

namespace zk {

class c_stream;

// Bytes from p on equal to *p (that one counted), stopping before `limit`; p < limit.
int packbits_run_length(const uint8_t* p, const uint8_t* limit);
// Size of the encoding of n bytes.
uint32_t packbits_size(const uint8_t* src, uint32_t n);
// Encodes n bytes onto the stream; returns packbits_size of the same input.
uint32_t packbits_write(c_stream& stream, const uint8_t* src, uint32_t n);
// Decodes packets into out (out_size bytes) until at least src_size source bytes
// have been consumed. Throws "error" before storing a packet that would pass the
// end of out, and (through the stream) when the input ends early.
void packbits_read(c_stream& stream, uint8_t* out, uint32_t out_size, int32_t src_size);

} // namespace zk
