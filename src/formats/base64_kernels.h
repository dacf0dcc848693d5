// The vector kernels behind base64.cpp. Each does the bulk of a buffer in
// blocks and leaves the rest, and anything it cannot handle, to the scalar
// code, which then behaves as if it had done the blocks itself.
#pragma once

#include <cstddef>

namespace base64::kernels {

// Tables for 16-byte shuffles, the same in every 128-bit lane.

// Encoding: the bytes of each group spread to a 32-bit lane as b a c b.
alignas(16) inline constexpr signed char kSpread[16] = {1, 0, 2, 1, 4,  3, 5,  4,
                                                        7, 6, 8, 7, 10, 9, 11, 10};
// Character minus 6-bit value for each range of the alphabet, indexed by
// the value less 51 (saturated), with 13 standing for 0..25.
alignas(16) inline constexpr signed char kEncodeOffsets[16] = {71, -4, -4, -4,  -4,  -4, -4, -4,
                                                               -4, -4, -4, -19, -16, 65, 0,  0};
// Decoding: a character is in the alphabet when the class of its high
// nibble (one bit each) is not among the classes its low nibble rules out.
alignas(16) inline constexpr signed char kLowRules[16] = {
    0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
alignas(16) inline constexpr signed char kHighClass[16] = {
    0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// 6-bit value minus character for each high nibble; '/' uses entry 1.
alignas(16) inline constexpr signed char kDecodeShifts[16] = {0, 16, 19, 4, -65, -65, -71, -71,
                                                              0, 0,  0,  0, 0,   0,   0,   0};
// The three bytes of each 24-bit lane, most significant first, packed to
// the front.
alignas(16) inline constexpr signed char kPack[16] = {2, 1,  0,  6,  5,  4,  10, 9,
                                                      8, 14, 13, 12, -1, -1, -1, -1};

// Encode whole 3-byte groups, at most `groups`, in blocks of 4 (SSSE3), 8
// (AVX2) or 16 (AVX-512) groups, and return how many groups were done. They
// may read up to 16 bytes past the last group they encode, never past
// in + 3 * groups.
size_t encodeSsse3(const unsigned char* in, size_t groups, char* out);
size_t encodeAvx2(const unsigned char* in, size_t groups, char* out);
size_t encodeAvx512(const unsigned char* in, size_t groups, char* out);

// Decode blocks of 16 (SSSE3), 32 (AVX2) or 64 (AVX-512) characters and
// stop before the first block that holds a character outside the alphabet
// (CR, LF and "=" included) or before fewer than a block's characters are
// left. Return the characters consumed; 3 bytes per 4 of them are written
// at out, and nothing past them.
size_t decodeSsse3(const unsigned char* in, size_t n, unsigned char* out);
size_t decodeAvx2(const unsigned char* in, size_t n, unsigned char* out);
size_t decodeAvx512(const unsigned char* in, size_t n, unsigned char* out);

}  // namespace base64::kernels
