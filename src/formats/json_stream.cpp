#include "formats/json_stream.h"

namespace json {

namespace {

const char* valueKind(char c) {
  switch (c) {
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "boolean";
    default:
      return (c == '-' || (c >= '0' && c <= '9')) ? "number" : nullptr;
  }
}

}  // namespace

Status TextValueReader::feed(std::string_view in, std::string* out) {
  return feed(in, [out](std::string_view piece) {
    out->append(piece);
    return Status();
  });
}

Status TextValueReader::feed(std::string_view in, const TextSink& sink) {
  size_t i = 0;
  while (i < in.size()) {
    switch (state_) {
      case State::Done:
        return Status();
      case State::Start: {
        char c = in[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
          ++i;
          ++offset_;
        } else if (c == '"') {
          ++i;
          ++offset_;
          text_ = StringReader(offset_);
          state_ = State::Text;
        } else if (c == 'n') {
          ++i;
          ++offset_;
          literalPos_ = 1;
          state_ = State::Null;
        } else if (const char* kind = valueKind(c)) {
          return Status::error(std::string("cannot decode ") + kind + " as a text at offset " +
                               std::to_string(offset_));
        } else {
          return Status::error("invalid character " + describeChar(static_cast<unsigned char>(c)) +
                               " looking for beginning of value at offset " +
                               std::to_string(offset_));
        }
        break;
      }
      case State::Null: {
        static const char kNull[] = "null";
        if (in[i] != kNull[literalPos_]) {
          return Status::error("invalid character " +
                               describeChar(static_cast<unsigned char>(in[i])) +
                               " in literal null at offset " + std::to_string(offset_));
        }
        ++i;
        ++offset_;
        if (++literalPos_ == 4) state_ = State::Done;
        break;
      }
      case State::Text: {
        size_t consumed = 0;
        Status st = text_.feed(in.substr(i), &consumed, sink);
        i += consumed;
        offset_ += consumed;
        if (!st.ok()) return st;
        if (text_.done()) state_ = State::Done;
        break;
      }
    }
  }
  return Status();
}

Status TextValueReader::finish() const {
  if (state_ != State::Done) return Status::error(unexpectedEnd());
  return Status();
}

}  // namespace json
