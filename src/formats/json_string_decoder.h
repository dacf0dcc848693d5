// The inside of a JSON text decoded as it arrives: escapes resolved, invalid
// UTF-8 and unpaired surrogate escapes replaced with U+FFFD, errors reported
// with the byte offset. The tree reader, the streaming text reader and the
// bundled server's upload reader all decode texts with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace json {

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
  Status feedUtf8(unsigned char c, std::string* out);
  Status feedPlain(unsigned char c, std::string* out);
  Status feedEscape(unsigned char c, std::string* out);
  Status feedUnicode(unsigned char c, std::string* out);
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

// Error texts shared by ferry's JSON readers.
std::string unexpectedEnd();
std::string describeChar(unsigned char c);

}  // namespace json
