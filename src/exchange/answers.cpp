/*
 * Turns the server's two kinds of answer into names and file bytes while their pieces still
 * arrive. In both decoders feed takes the pieces in order, and finish, called once after the last,
 * gives the verdict on the whole. The list decoder lets its JSON reader call back into names_, so
 * a decoder that begins again needs a new reader along with emptied names. The fetch decoder
 * chains a JSON text reader to a base64 decoder, which appends to the caller's buffer.
 */
#include "exchange/answers.h"

#include "formats/json.h"

ListAnswerDecoder::ListAnswerDecoder(ListedNames* names, size_t limit, size_t maxNames)
    : names_(names), limit_(limit), maxNames_(maxNames) {
  restart();
}

void ListAnswerDecoder::restart() {
  names_->clear();
  received_ = 0;
  tooMany_ = false;
  // Past the cap's number of names the rest are only checked, not held.
  auto piece = [this](std::string_view text) {
    if (names_->size() == maxNames_) {
      tooMany_ = true;
    } else {
      names_->extend(text);
    }
    return Status();
  };
  auto end = [this] {
    if (names_->size() == maxNames_) {
      tooMany_ = true;
    } else {
      names_->endName();
    }
  };
  reader_ = std::make_unique<json::TextArrayReader>(piece, end);
}

Status ListAnswerDecoder::feed(std::string_view piece) {
  // Subtracting cannot wrap, as received_ never passes limit_. With a limit of 10 and 8 received,
  // a piece of 2 fits and one of 3 is refused whole.
  if (piece.size() > limit_ - received_) {
    return Status::error("list answer larger than " + (limit_ % (1 << 20) == 0
                                                           ? std::to_string(limit_ >> 20) + " MiB"
                                                           : std::to_string(limit_) + " bytes"));
  }
  received_ += piece.size();
  reader_->feed(piece);
  return Status();
}

Status ListAnswerDecoder::finish() {
  json::Type type = json::Type::Null;
  json::Type otherItem = json::Type::String;
  Status st = reader_->finish(&type, &otherItem);
  if (st.ok() && type != json::Type::Array && type != json::Type::Null) {
    st = Status::error(std::string("cannot decode ") + json::typeName(type) +
                       " as a list of file names");
  }
  if (st.ok() && otherItem != json::Type::String) {
    st = Status::error(std::string("cannot decode ") + json::typeName(otherItem) +
                       " as a file name");
  }
  if (st.ok() && tooMany_) {
    st = Status::error("list answer holds more than " + std::to_string(maxNames_) + " names");
  }
  // Names held before the error was found must not pass for a list.
  if (!st.ok()) names_->clear();
  return st;
}

Status FetchAnswerDecoder::feed(std::string_view piece, ByteBuffer* bytes) {
  fed_ += piece.size();
  // The buffer may still hold bytes of earlier pieces, so only its growth counts as decoded.
  const size_t before = bytes->size();
  // Base64's alphabet is plain JSON text: while the text reader has nothing
  // pending, the codec takes the characters straight from the body and the
  // reader only counts them. One pass over the bulk instead of two.
  if (text.atPlainText()) {
    size_t taken = base64.updateAlphabet(piece, bytes);
    text.tookPlain(taken);
    piece.remove_prefix(taken);
  }
  Status st = text.feed(piece, [&](std::string_view chars) { return base64.update(chars, bytes); });
  decoded_ += bytes->size() - before;
  // Three decoded bytes allow 96 characters beyond the fixed allowance.
  if (st.ok() && text.end() > http::kMaxUnusedAnswer + kMaxTextPerByte * decoded_) {
    return Status::error("the answer's value decodes to too little: " + std::to_string(text.end()) +
                         " bytes to " + std::to_string(decoded_));
  }
  return st;
}

Status FetchAnswerDecoder::finish() {
  if (Status st = text.finish(); !st.ok()) return st;
  return base64.finish();
}
