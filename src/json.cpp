/*
 * Reads and writes JSON text. A recursive-descent parser walks the text with one shared position
 * and either builds a tree of values or, given no output, only checks the syntax. It hands each
 * string to StringReader, a state machine that keeps its state between calls and passes the
 * decoded text on in pieces, so a string can also arrive in parts. Plain ASCII runs take a fast
 * path there; escapes, surrogate pairs and UTF-8 go byte by byte. Quoting is the reverse direction
 * and uses the same UTF-8 check.
 */
#include "json.h"

#include <array>
#include <cstring>

#include "escape.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace json {

namespace {

constexpr int kMaxDepth = 1000;  // deeper documents are refused, not recursed into

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
  // Control characters, the quote, the backslash and all bytes from 0x80 up stay false; those need
  // the byte-by-byte reader.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlainAscii = makePlainAscii();

// A byte of v is zero: the classic word-at-a-time test.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// Subtracting 1 sets the high bit of a zero byte, and ~v drops bytes that had it already. A borrow
// can also flag a 0x01 byte above a zero one, so the result tells whether a zero byte exists, not
// reliably which bytes are zero.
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
    // Bit k of the mask stands for byte k, so the lowest set bit is the first special byte: mask
    // 0b1000 means three plain bytes, and the run ends at i + 3.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i + 8 <= in.size()) {
    uint64_t w;
    std::memcpy(&w, in.data() + i, 8);
    // Four tests in one word: bytes from 0x80 up, bytes below 0x20, and the quote and the
    // backslash, which the XOR turns into zero bytes.
    uint64_t special = (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) |
                       zeroByte(w ^ ('"' * kOnes)) | zeroByte(w ^ ('\\' * kOnes));
    // The word only tells that some byte is special; the loop below finds which.
    if (special != 0) break;
    i += 8;
  }
  while (i < in.size() && kPlainAscii[static_cast<unsigned char>(in[i])]) ++i;
  return i;
}

// The readers share pos: each starts at the first character of its item and leaves pos just behind
// it. On a syntax error outside strings pos stays at the offending character, which the message
// then names. A null out means check only, through all nested values.
struct Parser {
  std::string_view s;
  size_t pos = 0;
  int depth = 0;

  Status error(const std::string& what) const {
    return Status::error(what + " at offset " + std::to_string(pos));
  }
  Status unexpected(const char* context) const {
    // Text that ran out is reported as such, whatever was being looked for; this also keeps s[pos]
    // in range.
    if (pos >= s.size()) return Status::error(unexpectedEnd());
    return error("invalid character " + describeChar(s[pos]) + " " + context);
  }

  void skipSpace() {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
  }

  // Compares one character at a time so that the error fits the place: "nul" is an unexpected end,
  // "nulx" an invalid 'x'.
  Status literal(std::string_view word) {
    for (char c : word) {
      if (pos >= s.size()) return Status::error(unexpectedEnd());
      if (s[pos] != c) return unexpected("in literal");
      ++pos;
    }
    return Status();
  }

  // At least one digit is required, which refuses "-", "1." and "1e".
  Status digits() {
    if (pos >= s.size() || !isDigit(s[pos])) return unexpected("in numeric literal");
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    return Status();
  }

  // Needs a character at pos, as value() ensures. The number is kept as its text, so no precision
  // or range is lost here.
  Status number(Value* out) {
    size_t start = pos;
    if (s[pos] == '-') ++pos;
    // A leading zero stands alone: of "01" only the "0" is read, and the caller then stumbles over
    // the "1".
    if (pos < s.size() && s[pos] == '0') {
      ++pos;
    } else if (Status st = digits(); !st.ok()) {
      return st;
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      if (Status st = digits(); !st.ok()) return st;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
      ++pos;
      if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
      if (Status st = digits(); !st.ok()) return st;
    }
    if (out != nullptr) {
      out->type = Type::Number;
      out->text = std::string(s.substr(start, pos - start));
    }
    return Status();
  }

  // out may be nullptr: the text is checked and dropped.
  Status string(std::string* out) {
    if (out != nullptr) {
      return string([out](std::string_view piece) {
        out->append(piece);
        return Status();
      });
    }
    return string([](std::string_view) { return Status(); });
  }

  Status string(const TextSink& sink) {
    ++pos;  // the opening quote
    StringReader reader(pos);
    size_t consumed = 0;
    Status st = reader.feed(s.substr(pos), &consumed, sink);
    if (!st.ok()) return st;
    // The reader consumes the closing quote as well, so pos lands behind it. If the text ends
    // first, everything is consumed but done() stays false.
    pos += consumed;
    if (!reader.done()) return Status::error(unexpectedEnd());
    return Status();
  }

  // Reads an array from its "[", each element with readItem.
  template <typename ReadItem>
  Status items(const ReadItem& readItem) {
    ++pos;
    skipSpace();
    // Only an array without elements may close here. After a comma the loop goes straight to
    // readItem, so value() refuses the "]" of "[1,]".
    if (pos < s.size() && s[pos] == ']') {
      ++pos;
      return Status();
    }
    for (;;) {
      if (Status st = readItem(); !st.ok()) return st;
      skipSpace();
      if (pos < s.size() && s[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < s.size() && s[pos] == ']') {
        ++pos;
        return Status();
      }
      return unexpected("after array element");
    }
  }

  Status array(Value* out) {
    if (out != nullptr) out->type = Type::Array;
    // The pointer to the new element is used only while that element is read, before the next
    // emplace_back could move it.
    return items([&] { return value(out != nullptr ? &out->items.emplace_back() : nullptr); });
  }

  // Members are appended in the order of the text with no look at earlier keys, so a repeated key
  // gives two members.
  Status object(Value* out) {
    if (out != nullptr) out->type = Type::Object;
    ++pos;
    skipSpace();
    if (pos < s.size() && s[pos] == '}') {
      ++pos;
      return Status();
    }
    for (;;) {
      skipSpace();
      // Reached after a comma too, so the "}" of {"a":1,} is refused here.
      if (pos >= s.size() || s[pos] != '"')
        return unexpected("looking for beginning of object key string");
      std::string key;
      if (Status st = string(out != nullptr ? &key : nullptr); !st.ok()) return st;
      skipSpace();
      if (pos >= s.size() || s[pos] != ':') return unexpected("after object key");
      ++pos;
      Value* member = nullptr;
      if (out != nullptr)
        member = &out->members.emplace_back(Member{std::move(key), Value()}).value;
      if (Status st = value(member); !st.ok()) return st;
      skipSpace();
      if (pos < s.size() && s[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < s.size() && s[pos] == '}') {
        ++pos;
        return Status();
      }
      return unexpected("after object key:value pair");
    }
  }

  // Reads one value into *out, or only checks it when out is nullptr.
  Status value(Value* out) {
    skipSpace();
    if (pos >= s.size()) return Status::error(unexpectedEnd());
    char c = s[pos];
    if (c == '{' || c == '[') {
      // 1000 nested arrays and objects pass, the 1001st is refused, which bounds the recursion and
      // thus the stack.
      if (++depth > kMaxDepth) return error("exceeded max depth");
      Status st = c == '{' ? object(out) : array(out);
      --depth;
      return st;
    }
    if (c == '"') {
      if (out != nullptr) out->type = Type::String;
      return string(out != nullptr ? &out->text : nullptr);
    }
    if (c == '-' || isDigit(c)) return number(out);
    if (c == 't' || c == 'f') {
      // Set from the first letter, before the word is checked; *out counts only when the status is
      // ok.
      if (out != nullptr) {
        out->type = Type::Bool;
        out->boolean = c == 't';
      }
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      if (out != nullptr) out->type = Type::Null;
      return literal("null");
    }
    return unexpected("looking for beginning of value");
  }

  // See parseFirstTexts. Reads the outer array as value() would, so that
  // the errors are the same as parseFirst's.
  Status texts(Type* type, Type* otherItem, size_t keep,
               const std::function<void(std::string&&, uint64_t)>& item) {
    skipSpace();
    *type = pos < s.size() ? typeAt(s[pos]) : Type::Null;
    *otherItem = Type::String;
    // A value that is no array is still checked, so its syntax errors are reported; *type tells
    // the caller what it was. Empty text gives Type::Null and the error of value().
    if (pos >= s.size() || s[pos] != '[') return value(nullptr);
    ++depth;  // as value() counts the outer array
    return items([&]() -> Status {
      skipSpace();
      // Turns false for good after the first element that is neither a string nor null: later ones
      // are only checked, and item is not called again.
      const bool wanted = *otherItem == Type::String && pos < s.size();
      if (wanted && s[pos] == '"') {
        std::string text;
        uint64_t length = 0;
        Status st = string([&](std::string_view piece) {
          // length counts the whole decoded text while text stops at keep bytes: with keep 4, the
          // pieces "abc" and "def" give "abcd" and length 6.
          length += piece.size();
          if (text.size() < keep) text.append(piece.substr(0, keep - text.size()));
          return Status();
        });
        if (!st.ok()) return st;
        item(std::move(text), length);
        return Status();
      }
      if (wanted && s[pos] == 'n') {
        if (Status st = literal("null"); !st.ok()) return st;
        // A null element is reported like an empty string.
        item(std::string(), 0);
        return Status();
      }
      if (wanted) *otherItem = typeAt(s[pos]);
      return value(nullptr);
    });
  }

  // The type of the value starting with c, if c starts one.
  static Type typeAt(char c) {
    switch (c) {
      case '{':
        return Type::Object;
      case '[':
        return Type::Array;
      case '"':
        return Type::String;
      case 't':
      case 'f':
        return Type::Bool;
      case 'n':
        return Type::Null;
      // Also taken for characters that start no value; the callers then run value(), which reports
      // the error.
      default:
        return Type::Number;
    }
  }
};

}  // namespace

const char* typeName(Type type) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "boolean";
    case Type::Number:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  // Reached only by a Type outside the enumerators.
  return "value";
}

std::string unexpectedEnd() { return "unexpected end of JSON input"; }

std::string describeChar(unsigned char c) {
  // Printable ASCII is shown as it is, the single quote with a backslash because it is also the
  // delimiter, and other bytes as an escape.
  if (c >= 0x20 && c < 0x7f) {
    if (c == '\'') return "'\\''";
    return std::string("'") + static_cast<char>(c) + "'";
  }
  std::string text = "'";
  escape::appendByteEscape(text, c);
  return text + "'";
}

// Accepts exactly one value with blanks around it. *out is reset first, so nothing of an earlier
// result remains, but after an error it may hold the part read so far.
Status parse(std::string_view text, Value* out) {
  Parser p{text};
  *out = Value();
  if (Status st = p.value(out); !st.ok()) return st;
  p.skipSpace();
  if (p.pos < text.size()) return p.unexpected("after top-level value");
  return Status();
}

// Stops behind the first value and ignores what follows: "1 2" gives 1, where parse() would fail.
Status parseFirst(std::string_view text, Value* out) {
  Parser p{text};
  *out = Value();
  return p.value(out);
}

Status parseFirstTexts(std::string_view text, Type* type, Type* otherItem, size_t keep,
                       const std::function<void(std::string&&, uint64_t length)>& item) {
  Parser p{text};
  return p.texts(type, otherItem, keep, item);
}

// Returns the length of the character that starts at p, 0 if its n bytes are a valid beginning
// that needs more, or -1 if they cannot become one. C3 A9 gives 2, E2 82 gives 0, E0 80 gives -1.
// Lead bytes C0 and C1 are refused because they could only encode ASCII in two bytes.
int utf8Check(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // Lower second bytes would be overlong forms of characters that fit in two bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    // Below 0x90 the character would fit in three bytes; after F4, above 0x8F, it would lie beyond
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < need; ++i) {
    // Tested per byte, so a wrong second byte gives -1 even when later bytes have yet to arrive.
    if (static_cast<size_t>(i) >= n) return 0;
    unsigned char b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -1;
  }
  return need;
}

// Example: U+20AC takes the third branch and becomes E2 82 AC. Surrogates are not tested here;
// endEscape() replaces them before it calls this.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Status StringReader::feed(std::string_view in, size_t* consumed, std::string* out) {
  return feed(in, consumed, [out](std::string_view piece) {
    out->append(piece);
    return Status();
  });
}

// Decodes until the closing quote, the end of in or an error. The state stays in the members, so a
// string may be cut anywhere, even inside an escape or a character. The sink must use a piece
// before it returns, since scratch_ is reused for the next one.
Status StringReader::feed(std::string_view in, size_t* consumed, const TextSink& sink) {
  size_t i = 0;
  Status st;
  while (i < in.size() && !done_ && st.ok()) {
    // Fast path: a run of plain ASCII characters goes out as one block.
    if (state_ == State::Plain && utf8Len_ == 0 && highSurrogate_ == 0) {
      // Not tried while a UTF-8 character or a high surrogate is pending: feedByte() must see the
      // next byte first, or a replacement character would come out too late.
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
    // Leaves before i moves, so *consumed stops at the byte that was refused. After a sink error
    // the piece already counts as consumed.
    if (!st.ok()) break;
    ++i;
    ++offset_;
    if (!scratch_.empty()) st = sink(scratch_);
  }
  *consumed = i;
  return st;
}

void StringReader::flushPendingUtf8(std::string* out) {
  for (size_t k = 0; k < utf8Len_; ++k) appendUtf8(*out, kReplacement);
  utf8Len_ = 0;
}

// Takes one byte through the state machine and appends what it completes, often nothing. A pending
// UTF-8 character comes before the state, because its bytes can only occur in plain text.
Status StringReader::feedByte(unsigned char c, std::string* out) {
  if (utf8Len_ > 0) {
    // At most four bytes ever gather here: utf8Check() accepts or refuses by the fourth.
    utf8_[utf8Len_++] = c;
    int n = utf8Check(utf8_, utf8Len_);
    if (n > 0) {
      out->append(reinterpret_cast<const char*>(utf8_), utf8Len_);
      utf8Len_ = 0;
      return Status();
    }
    if (n == 0) return Status();
    // The lead byte cannot start a valid character: it alone becomes U+FFFD
    // and the bytes after it are read again on their own.
    unsigned char rest[3];
    // For E2 82 'A', E2 becomes U+FFFD, 82 is read again and becomes another, and 'A' stands for
    // itself. The recursion ends because each round has fewer bytes to read again.
    size_t restLen = utf8Len_ - 1;
    for (size_t k = 0; k < restLen; ++k) rest[k] = utf8_[k + 1];
    utf8Len_ = 0;
    appendUtf8(*out, kReplacement);
    for (size_t k = 0; k < restLen; ++k) {
      if (Status st = feedByte(rest[k], out); !st.ok()) return st;
      if (done_) break;
    }
    return Status();
  }

  switch (state_) {
    case State::Plain:
      // Only a backslash can begin the second half of a pair; before anything else, the closing
      // quote included, the pending half becomes U+FFFD.
      if (highSurrogate_ != 0 && c != '\\') {
        appendUtf8(*out, kReplacement);
        highSurrogate_ = 0;
      }
      if (c == '"') {
        done_ = true;
      } else if (c == '\\') {
        state_ = State::Escape;
      } else if (c < 0x20) {
        return Status::error("invalid character " + describeChar(c) +
                             " in string literal at offset " + std::to_string(offset_));
      } else if (c < 0x80) {
        *out += static_cast<char>(c);
      } else {
        utf8_[0] = c;
        utf8Len_ = 1;
        // A byte that can start no character, such as 0x80 or 0xFF, is replaced at once instead of
        // waiting for more.
        if (utf8Check(utf8_, 1) < 0) flushPendingUtf8(out);
      }
      return Status();

    case State::Escape: {
      if (highSurrogate_ != 0 && c != 'u') {
        appendUtf8(*out, kReplacement);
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

    case State::Unicode: {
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
      appendUtf8(*out, 0x10000 + ((first - 0xD800) << 10) + (cp - 0xDC00));
      return Status();
    }
    // The pending half had no partner. The current escape is still judged below and may itself be
    // a new high surrogate.
    appendUtf8(*out, kReplacement);
  }
  if (high) {
    highSurrogate_ = cp;
  } else if (low) {
    appendUtf8(*out, kReplacement);
  } else {
    appendUtf8(*out, cp);
  }
  return Status();
}

// Appends s as a JSON string, quotes included. Valid UTF-8 is copied a whole character at a time,
// apart from the two line separators.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      int n = utf8Check(p + i, s.size() - i);
      // Covers both invalid bytes and a character cut off at the end of s. Just one byte is
      // skipped, so the bytes after it get their own check.
      if (n <= 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript.
      if (n == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, static_cast<size_t>(n)));
      }
      i += static_cast<size_t>(n);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        // A JSON reader gets the same character back, while the text itself holds none of HTML's
        // markup characters.
        out += "\\u00";
        escape::appendHex(out, c);
        break;
      default:
        // The remaining control characters have no short escape, and JSON does not allow them raw
        // in a string.
        if (c < 0x20) {
          out += "\\u00";
          escape::appendHex(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace json
