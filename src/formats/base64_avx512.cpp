// Base64 64 characters at a time with AVX-512 VBMI. Its byte permutes index
// a whole 64-byte register, so the alphabet is one table lookup each way, and
// the multishift picks each 6-bit field out of its group directly.
#include "formats/base64_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

#define FERRY_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace base64::kernels {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Tables for the 64-byte permutes, made once at compile time.
struct Tables {
  // 6-bit value of each character below 0x80, 0x80 for the rest.
  alignas(64) unsigned char decode[128];
  // Encoding: 16 groups of 3 bytes, one per 32-bit lane as c b a (a the
  // group's first byte), so that each lane's low 24 bits are its value.
  alignas(64) unsigned char spread[64];
  // Decoding: the three low bytes of each 32-bit lane, most significant
  // first, packed to the front.
  alignas(64) unsigned char pack[64];
};

constexpr Tables makeTables() {
  Tables t{};
  for (unsigned char& v : t.decode) v = 0x80;
  for (unsigned i = 0; i < 64; ++i) {
    t.decode[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  for (unsigned g = 0; g < 16; ++g) {
    for (unsigned k = 0; k < 3; ++k) {
      t.spread[4 * g + k] = static_cast<unsigned char>(3 * g + 2 - k);
      t.pack[3 * g + k] = static_cast<unsigned char>(4 * g + 2 - k);
    }
    t.spread[4 * g + 3] = static_cast<unsigned char>(3 * g);
  }
  return t;
}
constexpr Tables kTables = makeTables();

// Bit offsets of the four fields of the two groups in each 64-bit lane,
// first field first; the alphabet permute ignores the two bits above each.
constexpr long long kFieldShifts = 0x20262c3200060c12;

FERRY_AVX512 inline __m512i load(const unsigned char (&t)[64]) { return _mm512_load_si512(t); }

// g++ 12 warns that the unmasked forms of these two read an uninitialized
// register; with every lane selected the masked forms are the same
// instructions.
constexpr __mmask64 kAll = ~__mmask64{0};
FERRY_AVX512 inline __m512i permute(__m512i index, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(kAll, index, table);
}
FERRY_AVX512 inline __m512i multishift(__m512i shifts, __m512i v) {
  return _mm512_maskz_multishift_epi64_epi8(kAll, shifts, v);
}

// 48 bytes to 64 characters.
FERRY_AVX512 inline __m512i toChars(__m512i in, __m512i alphabet) {
  __m512i groups = permute(load(kTables.spread), in);
  __m512i fields = multishift(_mm512_set1_epi64(kFieldShifts), groups);
  return permute(fields, alphabet);
}

// The 6-bit values of 64 characters, 0x80 for one outside the alphabet.
// The lookup sees only the low 7 bits, so a character of 0x80 and above is
// caught by its own high bit: the block is bad when values | chars has one.
FERRY_AVX512 inline __m512i toValues(__m512i chars, __m512i low, __m512i high) {
  return _mm512_permutex2var_epi8(low, chars, high);
}

FERRY_AVX512 inline bool anyHighBit(__m512i v) { return _mm512_movepi8_mask(v) != 0; }

// 64 values to 48 bytes at the front.
FERRY_AVX512 inline __m512i toBytes(__m512i values) {
  __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
  __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  return permute(load(kTables.pack), words);
}

constexpr __mmask64 kFirst48 = (uint64_t{1} << 48) - 1;

}  // namespace

FERRY_AVX512 size_t encodeAvx512(const unsigned char* in, size_t groups, char* out) {
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  size_t done = 0;
  // Two blocks a step with full loads, which read 16 bytes past a block's
  // 48: the second block's load needs 38 groups left. The last blocks load
  // only their own bytes.
  for (; groups - done >= 38; done += 32, in += 96, out += 128) {
    __m512i a = toChars(_mm512_loadu_si512(in), alphabet);
    __m512i b = toChars(_mm512_loadu_si512(in + 48), alphabet);
    _mm512_storeu_si512(out, a);
    _mm512_storeu_si512(out + 64, b);
  }
  for (; groups - done >= 16; done += 16, in += 48, out += 64) {
    _mm512_storeu_si512(out, toChars(_mm512_maskz_loadu_epi8(kFirst48, in), alphabet));
  }
  return done;
}

FERRY_AVX512 size_t decodeAvx512(const unsigned char* in, size_t n, unsigned char* out) {
  const __m512i low = _mm512_load_si512(kTables.decode);
  const __m512i high = _mm512_load_si512(kTables.decode + 64);
  size_t i = 0;
  // Two blocks a step, one test for both; a bad one goes to the loop below,
  // which takes the good block before it. The stores write a block's 48
  // bytes and no more, since out may end there.
  for (; n - i >= 128; i += 128, out += 96) {
    __m512i ca = _mm512_loadu_si512(in + i);
    __m512i cb = _mm512_loadu_si512(in + i + 64);
    __m512i a = toValues(ca, low, high);
    __m512i b = toValues(cb, low, high);
    if (anyHighBit(_mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(ca, cb)))) break;
    _mm512_mask_storeu_epi8(out, kFirst48, toBytes(a));
    _mm512_mask_storeu_epi8(out + 48, kFirst48, toBytes(b));
  }
  for (; n - i >= 64; i += 64, out += 48) {
    __m512i c = _mm512_loadu_si512(in + i);
    __m512i v = toValues(c, low, high);
    if (anyHighBit(_mm512_or_si512(v, c))) break;
    _mm512_mask_storeu_epi8(out, kFirst48, toBytes(v));
  }
  return i;
}

}  // namespace base64::kernels

#else

namespace base64::kernels {
size_t encodeAvx512(const unsigned char*, size_t, char*) { return 0; }
size_t decodeAvx512(const unsigned char*, size_t, unsigned char*) { return 0; }
}  // namespace base64::kernels

#endif
