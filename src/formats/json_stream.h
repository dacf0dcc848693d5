// Reads the first JSON value of a body as it arrives, when that value must
// be a text (or null, an empty text), without holding the body or the text.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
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

}  // namespace json
