// Base64 32 bytes at a time with AVX2: the SSSE3 method (base64_ssse3.cpp)
// on two 128-bit lanes at once, since AVX2's shuffles stay within a lane.
#include "formats/base64_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define FERRY_AVX2 __attribute__((target("avx2")))

namespace base64::kernels {

namespace {

FERRY_AVX2 inline __m256i table(const signed char (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// Eight groups, four per lane, to their 6-bit values, one per byte.
FERRY_AVX2 inline __m256i splitGroups(__m256i v) {
  v = _mm256_shuffle_epi8(v, table(kSpread));
  __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                  _mm256_set1_epi32(0x04000040));
  __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                  _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(ac, bd);
}

FERRY_AVX2 inline __m256i toChars(__m256i values) {
  __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  index = _mm256_or_si256(index, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(table(kEncodeOffsets), index));
}

}  // namespace

FERRY_AVX2 size_t encodeAvx2(const unsigned char* in, size_t groups, char* out) {
  size_t done = 0;
  // Lane 0 takes bytes 0..11, lane 1 bytes 12..23; the second load reads 4
  // bytes past them, so a step needs 10 groups left.
  for (; groups - done >= 10; done += 8, in += 24, out += 32) {
    __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), toChars(splitGroups(v)));
  }
  return done;
}

FERRY_AVX2 size_t decodeAvx2(const unsigned char* in, size_t n, unsigned char* out) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  size_t i = 0;
  for (; n - i >= 32; i += 32, out += 24) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(table(kLowRules), _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(table(kHighClass), high));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    __m256i values =
        _mm256_add_epi8(v, _mm256_shuffle_epi8(table(kDecodeShifts), _mm256_add_epi8(high, slash)));
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    // 12 bytes at the front of each lane, then the lanes' bytes side by side.
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, table(kPack)),
                                                _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

}  // namespace base64::kernels

#else

namespace base64::kernels {
size_t encodeAvx2(const unsigned char*, size_t, char*) { return 0; }
size_t decodeAvx2(const unsigned char*, size_t, unsigned char*) { return 0; }
}  // namespace base64::kernels

#endif
