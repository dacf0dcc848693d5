// ferry's JSON reader and writer. The reader validates strictly (only space,
// tab, LF and CR as white space; no byte-order mark), replaces invalid UTF-8
// and unpaired surrogate escapes with U+FFFD and reports errors with the byte
// offset. The writer escapes so that the text is safe inside HTML as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // a String's decoded text, or a Number's literal
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, duplicates kept
};

struct Member {
  std::string key;
  Value value;
};

const char* typeName(Type type);

// Parses a text that must hold exactly one value, with optional white space
// around it.
Status parse(std::string_view text, Value* out);

// Parses the first value of the text; whatever follows it is not looked at.
Status parseFirst(std::string_view text, Value* out);

// Reads the first value of a text that should be an array of texts without
// building it, so that a large one costs no more than its texts. *type gets
// the value's type. For an array, each element that is a text or null (as
// "") goes to item in order, until one of another type, whose type goes to
// *otherItem (Type::String when there is none). The value is checked whole
// either way: the errors are parseFirst's. Of each text only the first keep
// bytes are held and handed on, with the length of the whole text, so that
// one huge text costs no more than keep bytes.
Status parseFirstTexts(std::string_view text, Type* type, Type* otherItem, size_t keep,
                       const std::function<void(std::string&&, uint64_t length)>& item);

// Appends s as a quoted JSON text with ferry's escapes.
void appendQuoted(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Receives decoded text piece by piece; an error stops the reader.
using TextSink = std::function<Status(std::string_view)>;

// Decodes the inside of a JSON text (after its opening quote) piece by piece,
// so that a text of any size can pass through without being held whole.
class StringReader {
 public:
  // offset: where the text's first byte stands in the document, for errors.
  explicit StringReader(uint64_t offset = 0) : offset_(offset) {}

  // Consumes bytes of `in` up to and including the closing quote, appending
  // the decoded bytes to *out. *consumed tells how many bytes were used;
  // done() turns true once the closing quote has been read.
  Status feed(std::string_view in, size_t* consumed, std::string* out);
  // The same, handing the decoded text on in pieces: long runs of plain
  // characters go out as views of `in`, without a copy.
  Status feed(std::string_view in, size_t* consumed, const TextSink& sink);
  bool done() const { return done_; }
  uint64_t offset() const { return offset_; }
  // True when plain characters (no quote, backslash, control character or
  // byte from 0x80 up) would pass through unchanged: nothing is pending.
  bool atPlainText() const {
    return !done_ && state_ == State::Plain && utf8Len_ == 0 && highSurrogate_ == 0;
  }
  // Counts n plain characters that the caller took from the input itself.
  void tookPlain(uint64_t n) { offset_ += n; }

 private:
  Status feedByte(unsigned char c, std::string* out);
  Status endEscape(std::string* out);
  void flushPendingUtf8(std::string* out);

  enum class State { Plain, Escape, Unicode };
  State state_ = State::Plain;
  uint64_t offset_;
  bool done_ = false;
  std::string scratch_;   // what one escape or character decoded to
  uint32_t unicode_ = 0;  // the \u digits read so far
  int unicodeDigits_ = 0;
  uint32_t highSurrogate_ = 0;  // a \u high surrogate waiting for its pair
  unsigned char utf8_[4] = {};  // a multi-byte character split by feed calls
  size_t utf8Len_ = 0;
};

// Checks the UTF-8 sequence at p: its length when complete and valid, 0 when
// it is a valid but unfinished start, -1 when invalid.
int utf8Check(const unsigned char* p, size_t n);
void appendUtf8(std::string& out, uint32_t codepoint);

std::string unexpectedEnd();
std::string describeChar(unsigned char c);

}  // namespace json
