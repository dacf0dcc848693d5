// Base64 16 bytes at a time with SSSE3's byte shuffle: the 6-bit values are
// moved into place with multiplies, and mapped to and from the alphabet with
// 16-entry tables indexed by nibbles instead of a 64- or 256-entry lookup.
#include "formats/base64_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#define FERRY_SSSE3 __attribute__((target("ssse3")))

namespace base64::kernels {

namespace {

FERRY_SSSE3 inline __m128i table(const signed char (&t)[16]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

// Four groups to their sixteen 6-bit values, one per byte.
FERRY_SSSE3 inline __m128i splitGroups(__m128i v) {
  v = _mm_shuffle_epi8(v, table(kSpread));
  // The first and third values shifted down, the second and fourth up.
  __m128i ac =
      _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
  __m128i bd =
      _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
  return _mm_or_si128(ac, bd);
}

FERRY_SSSE3 inline __m128i toChars(__m128i values) {
  __m128i index = _mm_subs_epu8(values, _mm_set1_epi8(51));
  __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  index = _mm_or_si128(index, _mm_and_si128(upper, _mm_set1_epi8(13)));
  return _mm_add_epi8(values, _mm_shuffle_epi8(table(kEncodeOffsets), index));
}

}  // namespace

FERRY_SSSE3 size_t encodeSsse3(const unsigned char* in, size_t groups, char* out) {
  size_t done = 0;
  // 16 bytes are read for 12 used: a step needs 6 groups left.
  for (; groups - done >= 6; done += 4, in += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), toChars(splitGroups(v)));
  }
  return done;
}

FERRY_SSSE3 size_t decodeSsse3(const unsigned char* in, size_t n, unsigned char* out) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  size_t i = 0;
  for (; n - i >= 16; i += 16, out += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i high = _mm_and_si128(_mm_srli_epi32(v, 4), nibble);
    __m128i bad = _mm_and_si128(_mm_shuffle_epi8(table(kLowRules), _mm_and_si128(v, nibble)),
                                _mm_shuffle_epi8(table(kHighClass), high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) break;
    __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    __m128i values =
        _mm_add_epi8(v, _mm_shuffle_epi8(table(kDecodeShifts), _mm_add_epi8(high, slash)));
    // Four 6-bit values to one 24-bit number per 32-bit lane.
    __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    __m128i bytes = _mm_shuffle_epi8(words, table(kPack));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(out + 8, &last, 4);
  }
  return i;
}

}  // namespace base64::kernels

#else

namespace base64::kernels {
size_t encodeSsse3(const unsigned char*, size_t, char*) { return 0; }
size_t decodeSsse3(const unsigned char*, size_t, unsigned char*) { return 0; }
}  // namespace base64::kernels

#endif
