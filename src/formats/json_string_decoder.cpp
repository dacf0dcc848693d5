/*
 * Decodes the inside of a JSON text to UTF-8 while its bytes arrive in chunks of any size.
 * StringReader::feed hands runs of plain ASCII to the sink as views of the input and puts every
 * other byte through feedByte, which picks a handler by what is pending. Pending work lives in
 * members, so a chunk may end inside a character, an escape or a surrogate pair. Broken UTF-8 and
 * unpaired surrogates become U+FFFD and reading goes on, while a raw control character or a bad
 * escape stops it with an error giving the byte offset.
 */
#include "formats/json_string_decoder.h"

#include <array>
#include <cstring>

#include "base/escape.h"
#include "base/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace json {

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const uint32_t kReplacement = 0xFFFD;

// Bytes that stand for themselves inside a JSON text.
constexpr std::array<bool, 256> makePlainAscii() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
// The tests in skipPlain and the branches of feedPlain must agree with this table: a byte counted
// as plain skips feedPlain and its checks.
constexpr std::array<bool, 256> kPlainAscii = makePlainAscii();

// A byte of v is zero: the classic word-at-a-time test.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
inline uint64_t zeroByte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Where the run of plain characters starting at i ends, 16 or 8 bytes at a
// time: base64 bodies are long runs of them, and this scan costs more than
// decoding them.
size_t skipPlain(std::string_view in, size_t i) {
#ifdef __SSE2__
  // Signed compare: bytes from 0x80 up count as below 0x20 too.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= in.size()) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    int mask = _mm_movemask_epi8(special);
    // Bit k of the mask stands for byte k, so the lowest set bit is the first special byte: a mask
    // of 0x0008 gives i + 3.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i + 8 <= in.size()) {
    uint64_t w;
    std::memcpy(&w, in.data() + i, 8);
    uint64_t special = (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) |
                       zeroByte(w ^ ('"' * kOnes)) | zeroByte(w ^ ('\\' * kOnes));
    // Only zero or not zero can be relied on here: a borrow may flag the byte above a real match,
    // as zeroByte(0x0100) marks both low bytes. The byte loop below finds the exact place.
    if (special != 0) break;
    i += 8;
  }
  while (i < in.size() && kPlainAscii[static_cast<unsigned char>(in[i])]) ++i;
  return i;
}

}  // namespace

std::string unexpectedEnd() { return "unexpected end of JSON input"; }

std::string describeChar(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) {
    if (c == '\'') return "'\\''";
    return std::string("'") + static_cast<char>(c) + "'";
  }
  std::string text = "'";
  escape::appendByteEscape(text, c);
  return text + "'";
}

Status StringReader::feed(std::string_view in, size_t* consumed, std::string* out) {
  return feed(in, consumed, [out](std::string_view piece) {
    out->append(piece);
    return Status();
  });
}

Status StringReader::feed(std::string_view in, size_t* consumed, const TextSink& sink) {
  size_t i = 0;
  Status st;
  while (i < in.size() && !done_ && st.ok()) {
    // Fast path: a run of plain ASCII characters goes out as one block.
    if (state_ == State::Plain && utf8Len_ == 0 && highSurrogate_ == 0) {
      size_t run = skipPlain(in, i);
      if (run > i) {
        st = sink(in.substr(i, run - i));
        offset_ += run - i;
        i = run;
        continue;
      }
    }
    scratch_.clear();
    st = feedByte(static_cast<unsigned char>(in[i]), &scratch_);
    // Leaves before i and offset_ move, so *consumed and the offset both point at the byte that
    // failed.
    if (!st.ok()) break;
    ++i;
    ++offset_;
    if (!scratch_.empty()) st = sink(scratch_);
  }
  *consumed = i;
  return st;
}

void StringReader::flushPendingUtf8(std::string* out) {
  for (size_t k = 0; k < utf8Len_; ++k) utf8::append(*out, kReplacement);
  utf8Len_ = 0;
}

Status StringReader::feedByte(unsigned char c, std::string* out) {
  if (utf8Len_ > 0) return feedUtf8(c, out);
  switch (state_) {
    case State::Plain:
      return feedPlain(c, out);
    case State::Escape:
      return feedEscape(c, out);
    case State::Unicode:
      return feedUnicode(c, out);
  }
  return Status();
}

// A byte after the lead byte of a character of more than one.
Status StringReader::feedUtf8(unsigned char c, std::string* out) {
  // At most four bytes gather here. A positive check is the length of a finished character, 0 asks
  // for another byte, and a negative one means that no valid character can come of them.
  utf8_[utf8Len_++] = c;
  int n = utf8::check(utf8_, utf8Len_);
  if (n > 0) {
    out->append(reinterpret_cast<const char*>(utf8_), utf8Len_);
    utf8Len_ = 0;
    return Status();
  }
  if (n == 0) return Status();
  // The lead byte cannot start a valid character: it alone becomes U+FFFD
  // and the bytes after it are read again on their own.
  unsigned char rest[3];
  size_t restLen = utf8Len_ - 1;
  for (size_t k = 0; k < restLen; ++k) rest[k] = utf8_[k + 1];
  // Must be cleared before the bytes are fed again, or feedByte would send them straight back
  // here.
  utf8Len_ = 0;
  utf8::append(*out, kReplacement);
  for (size_t k = 0; k < restLen; ++k) {
    if (Status st = feedByte(rest[k], out); !st.ok()) return st;
    if (done_) break;
  }
  return Status();
}

Status StringReader::feedPlain(unsigned char c, std::string* out) {
  if (highSurrogate_ != 0 && c != '\\') {
    utf8::append(*out, kReplacement);
    highSurrogate_ = 0;
  }
  if (c == '"') {
    done_ = true;
  } else if (c == '\\') {
    state_ = State::Escape;
  } else if (c < 0x20) {
    return Status::error("invalid character " + describeChar(c) + " in string literal at offset " +
                         std::to_string(offset_));
  } else if (c < 0x80) {
    *out += static_cast<char>(c);
  } else {
    utf8_[0] = c;
    utf8Len_ = 1;
    // A byte that can lead no character, such as 0x80, is replaced at once instead of waiting for
    // more.
    if (utf8::check(utf8_, 1) < 0) flushPendingUtf8(out);
  }
  return Status();
}

// The character after a backslash.
Status StringReader::feedEscape(unsigned char c, std::string* out) {
  if (highSurrogate_ != 0 && c != 'u') {
    utf8::append(*out, kReplacement);
    highSurrogate_ = 0;
  }
  state_ = State::Plain;
  switch (c) {
    case '"':
      *out += '"';
      break;
    case '\\':
      *out += '\\';
      break;
    case '/':
      *out += '/';
      break;
    case 'b':
      *out += '\b';
      break;
    case 'f':
      *out += '\f';
      break;
    case 'n':
      *out += '\n';
      break;
    case 'r':
      *out += '\r';
      break;
    case 't':
      *out += '\t';
      break;
    case 'u':
      state_ = State::Unicode;
      unicode_ = 0;
      unicodeDigits_ = 0;
      break;
    default:
      return Status::error("invalid character " + describeChar(c) +
                           " in string escape code at offset " + std::to_string(offset_));
  }
  return Status();
}

// One of the four hexadecimal digits of a \u escape.
Status StringReader::feedUnicode(unsigned char c, std::string* out) {
  int v = hexValue(c);
  if (v < 0) {
    return Status::error("invalid character " + describeChar(c) +
                         " in \\u hexadecimal character escape at offset " +
                         std::to_string(offset_));
  }
  unicode_ = unicode_ * 16 + static_cast<uint32_t>(v);
  if (++unicodeDigits_ == 4) {
    state_ = State::Plain;
    return endEscape(out);
  }
  return Status();
}

Status StringReader::endEscape(std::string* out) {
  uint32_t cp = unicode_;
  const bool high = cp >= 0xD800 && cp <= 0xDBFF;
  const bool low = cp >= 0xDC00 && cp <= 0xDFFF;
  if (highSurrogate_ != 0) {
    uint32_t first = highSurrogate_;
    highSurrogate_ = 0;
    if (low) {
      utf8::append(*out, 0x10000 + ((first - 0xD800) << 10) + (cp - 0xDC00));
      return Status();
    }
    // The earlier high surrogate stays unpaired, but the new code is still handled below: it may
    // itself be a high one that starts a pair.
    utf8::append(*out, kReplacement);
  }
  if (high) {
    highSurrogate_ = cp;
  } else if (low) {
    utf8::append(*out, kReplacement);
  } else {
    utf8::append(*out, cp);
  }
  return Status();
}

}  // namespace json
