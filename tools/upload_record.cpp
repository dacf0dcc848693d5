/*
 * Parses a flat JSON object of text values with a state machine that may be fed chunks cut at any
 * byte. What must outlast a chunk lives in members: the state, the current key, the half-read text
 * and the base64 decoder. Call feed for each chunk in order, then finish once to learn whether the
 * record was complete.
 */
#include "upload_record.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Status UploadRecordReader::fail(const char* what) const {
  // offset_ has already moved past the offending byte, so a wrong first byte is reported at offset
  // 1.
  return Status::error(std::string(what) + " at offset " + std::to_string(offset_));
}

Status UploadRecordReader::feed(std::string_view in, std::string* content) {
  size_t i = 0;
  while (i < in.size()) {
    if (state_ == State::KeyText || state_ == State::ValueText) {
      size_t consumed = 0;
      std::string* out = state_ == State::KeyText ? &key_ : &scratch_;
      if (state_ == State::ValueText && key_ == "name") out = &name_;
      // Only scratch_ is emptied on each round; key_ and name_ may hold the start of a text split
      // between chunks. Values of other keys land in scratch_ and are dropped here.
      scratch_.clear();
      Status st = text_.feed(in.substr(i), &consumed, out);
      i += consumed;
      offset_ += consumed;
      if (!st.ok()) return st;
      if (state_ == State::ValueText && key_ == "content") {
        if (Status d = decoder_.update(scratch_, content); !d.ok()) return d;
      }
      if (text_.done()) state_ = state_ == State::KeyText ? State::Colon : State::AfterValue;
      continue;
    }
    char c = in[i];
    ++i;
    ++offset_;
    if (isSpace(c)) continue;
    switch (state_) {
      case State::Start:
        if (c != '{') return fail("an object is expected");
        state_ = State::FirstKey;
        break;
      case State::FirstKey:
      case State::Key:
        // A closing brace is valid only before the first key, so {} parses but a comma followed by
        // } does not.
        if (c == '}' && state_ == State::FirstKey) {
          state_ = State::Done;
        } else if (c == '"') {
          key_.clear();
          text_ = json::StringReader(offset_);
          state_ = State::KeyText;
        } else {
          return fail("a key is expected");
        }
        break;
      case State::Colon:
        if (c != ':') return fail("':' is expected");
        state_ = State::Value;
        break;
      case State::Value:
        if (c != '"') return fail("a text is expected");
        // A repeated name replaces the earlier one instead of being appended to it.
        if (key_ == "name") name_.clear();
        if (key_ == "content") sawContent_ = true;
        text_ = json::StringReader(offset_);
        state_ = State::ValueText;
        break;
      case State::AfterValue:
        if (c == ',') {
          state_ = State::Key;
        } else if (c == '}') {
          state_ = State::Done;
        } else {
          return fail("',' or '}' is expected");
        }
        break;
      case State::Done:
        return fail("text after the record");
      default:
        break;
    }
  }
  return Status();
}

Status UploadRecordReader::finish() {
  if (state_ != State::Done) return Status::error(json::unexpectedEnd());
  // The flag is set at the opening quote, so an empty content text passes this test.
  if (!sawContent_) return Status::error("the record has no content");
  return decoder_.finish();
}
