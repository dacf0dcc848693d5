// Reads the first JSON value of a body as it arrives, without holding the
// body: a text (or null, an empty text), or an array of texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "formats/json.h"
#include "formats/json_string_decoder.h"

namespace json {

class TextValueReader {
 public:
  // Appends the next decoded bytes of the text to *out. Once the value is
  // complete, whatever follows it is not looked at.
  Status feed(std::string_view in, std::string* out);
  Status feed(std::string_view in, const TextSink& sink);
  // Called when the body has ended: fails unless a whole value was read.
  Status finish() const;
  bool done() const { return state_ == State::Done; }
  // How many bytes the value took, white space before it included; once it
  // is done, what was fed beyond that follows it.
  uint64_t end() const { return offset_; }
  // Inside the text with nothing pending, a caller may take plain characters
  // (see StringReader) straight from the input and report them here.
  bool atPlainText() const { return state_ == State::Text && text_.atPlainText(); }
  void tookPlain(uint64_t n) {
    offset_ += n;
    text_.tookPlain(n);
  }

 private:
  enum class State { Start, Null, Text, Done };
  State state_ = State::Start;
  StringReader text_;
  size_t literalPos_ = 0;
  uint64_t offset_ = 0;
};

// An array of texts (a null element an empty text), or null for none,
// handed on element by element as it arrives: the decoded bytes of each in
// pieces, then its end. The value is checked whole, with the errors and the
// types of reading it whole. Past an element of another type, or a first
// value that is no array, nothing more is handed on and the rest of the
// body is held until finish, which checks it: a body a server can make of
// anything but texts is held as a whole read holds it.
class TextArrayReader {
 public:
  TextArrayReader(TextSink piece, std::function<void()> end)
      : piece_(std::move(piece)), end_(std::move(end)) {}

  // The next bytes of the body. Never fails: an error found in them waits
  // for finish, so that the caller still sees the whole body go by.
  void feed(std::string_view in);
  // After the body ended: the first error, or, once the value was whole,
  // its type and the type of the first element that is no text or null
  // (Type::String with none).
  Status finish(Type* type, Type* otherItem) const;

 private:
  enum class State { Start, AfterOpen, Element, AfterElement, Text, Null, Done, Rest, Failed };
  // One byte outside a text; the state it leaves.
  void step(char c);
  void fail(const std::string& what);
  void holdRest(TextsResume at);

  TextSink piece_;
  std::function<void()> end_;
  State state_ = State::Start;
  StringReader text_;
  size_t literalPos_ = 0;
  uint64_t offset_ = 0;  // of the next byte fed
  Status error_;
  TextsResume resume_ = TextsResume::Value;
  uint64_t restOffset_ = 0;
  std::string rest_;
};

}  // namespace json
