/*
 * Reads JSON that arrives in pieces cut anywhere, passing decoded text on as it comes. Both
 * readers are state machines whose state, literal position and offset_ live on between calls of
 * feed, with StringReader doing the inside of strings. finish, called after the last piece, tells
 * whether the document was complete. TextValueReader returns errors from feed, while
 * TextArrayReader keeps them for finish and gathers input that is not a text or null to be checked
 * there.
 */
#include "formats/json_stream.h"

namespace json {

namespace {

// Separates a valid start of the wrong type from a byte that starts no value, which gives nullptr.
// Quotes and "n" are handled before the call.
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
        // Whatever follows the value is neither checked nor counted.
        return Status();
      case State::Start: {
        char c = in[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
          ++i;
          ++offset_;
        } else if (c == '"') {
          ++i;
          ++offset_;
          // offset_ is already past the quote, where the string's content begins.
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
        // literalPos_ outlasts the call, so a null cut into "nu" and "ll" goes on at position 2.
        // The sink is never called for a null.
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
        // The string may end before the piece does; the loop then goes on with what is left.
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
  // Empty input, blanks alone, a cut literal and an open string all end here.
  if (state_ != State::Done) return Status::error(unexpectedEnd());
  return Status();
}

void TextArrayReader::feed(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    switch (state_) {
      case State::Done:
      case State::Failed:
        offset_ += in.size() - i;
        return;
      case State::Rest:
        // Held in memory until finish, since the check there needs the rest in one stretch.
        rest_.append(in.substr(i));
        offset_ += in.size() - i;
        return;
      case State::Text: {
        size_t consumed = 0;
        Status st = text_.feed(in.substr(i), &consumed, piece_);
        i += consumed;
        offset_ += consumed;
        if (!st.ok()) {
          error_ = st;
          state_ = State::Failed;
        } else if (text_.done()) {
          // Marks the end of one element, after all its pieces went to piece_.
          end_();
          state_ = State::AfterElement;
        }
        break;
      }
      default: {
        step(in[i]);
        // A byte that begins the rest stays for it.
        if (state_ != State::Rest) {
          // Advancing only after step lets step use offset_ as the place of its own byte. For a
          // byte that begins the rest, the next turn of the loop appends it to rest_.
          ++i;
          ++offset_;
        }
        break;
      }
    }
  }
}

// Each state reads what the whole reader reads there, so that a byte out of
// place fails with its error and offset.
void TextArrayReader::step(char c) {
  const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
  switch (state_) {
    case State::Start:
      if (space) return;
      if (c == '[') {
        state_ = State::AfterOpen;
        return;
      }
      return holdRest(TextsResume::Value);
    case State::AfterOpen:
    case State::Element:
      if (space) return;
      // A "]" closes the array only straight after "[". After a comma it goes to holdRest, and the
      // check in finish refuses it as a value.
      if (c == ']' && state_ == State::AfterOpen) {
        state_ = State::Done;
      } else if (c == '"') {
        // One past the quote, which feed has not counted yet.
        text_ = StringReader(offset_ + 1);
        state_ = State::Text;
      } else if (c == 'n') {
        literalPos_ = 1;
        state_ = State::Null;
      } else {
        holdRest(TextsResume::Element);
      }
      return;
    case State::AfterElement:
      if (space) return;
      if (c == ',' || c == ']') {
        state_ = c == ',' ? State::Element : State::Done;
        return;
      }
      return fail("invalid character " + describeChar(static_cast<unsigned char>(c)) +
                  " after array element");
    case State::Null:
      if (c != "null"[literalPos_]) {
        return fail("invalid character " + describeChar(static_cast<unsigned char>(c)) +
                    " in literal");
      }
      if (++literalPos_ == 4) {
        // A null element ends without any piece.
        end_();
        state_ = State::AfterElement;
      }
      return;
    default:
      return;
  }
}

void TextArrayReader::fail(const std::string& what) {
  // The message is fixed now, because feed goes on counting offset_ after a failure.
  error_ = Status::error(what + " at offset " + std::to_string(offset_));
  state_ = State::Failed;
}

void TextArrayReader::holdRest(TextsResume at) {
  resume_ = at;
  // The offset of the first byte of rest_: in ["a", 5] the 5 is at 6, and rest_ becomes "5]".
  restOffset_ = offset_;
  state_ = State::Rest;
}

Status TextArrayReader::finish(Type* type, Type* otherItem) const {
  *type = Type::Null;
  *otherItem = Type::String;
  switch (state_) {
    case State::Failed:
      return error_;
    case State::Done:
      *type = Type::Array;
      return Status();
    case State::Rest:
      // Well-formed JSON of another type succeeds here, so a caller has to look at *type and
      // *otherItem as well as the Status.
      return checkRestOfTexts(rest_, restOffset_, resume_, type, otherItem);
    default:
      // The input stopped inside the array or before any value.
      return Status::error(unexpectedEnd());
  }
}

}  // namespace json
