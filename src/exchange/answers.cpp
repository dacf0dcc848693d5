#include "exchange/answers.h"

#include "base/utf8.h"
#include "formats/json.h"
#include "text/shown_name.h"

namespace {

constexpr size_t kListGrowthLimit = size_t{16} << 20;

}  // namespace

http::BodySink listCollector(std::string* body, size_t limit) {
  return [body, limit](const char* data, size_t size) {
    if (size > limit - body->size()) {
      return Status::error("list answer larger than " + (limit % (1 << 20) == 0
                                                             ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit) + " bytes"));
    }
    // Doubling a large body would hold the old and the new copy at once,
    // half as much again as the cap. Past a modest size the whole cap is
    // reserved instead: address space only, until the bytes arrive.
    if (body->size() + size > body->capacity() && body->capacity() >= kListGrowthLimit) {
      body->reserve(limit);
    }
    body->append(data, size);
    return Status();
  };
}

Status decodeFileList(std::string_view body, std::vector<ListedName>* names, size_t maxNames) {
  names->clear();
  json::Type type = json::Type::Null;
  json::Type otherItem = json::Type::String;
  bool tooMany = false;
  auto item = [&](std::string&& text, uint64_t length) {
    if (names->size() == maxNames) {
      tooMany = true;
      return;
    }
    if (length > kMaxNameBytes) {
      text.resize(utf8::characterStart(text, kShownNameBytes));
      text.shrink_to_fit();
    }
    names->push_back(ListedName{std::move(text), length});
  };
  Status st = json::parseFirstTexts(body, &type, &otherItem, kMaxNameBytes, item);
  if (st.ok() && type != json::Type::Array && type != json::Type::Null) {
    st = Status::error(std::string("cannot decode ") + json::typeName(type) +
                       " as a list of file names");
  }
  if (st.ok() && otherItem != json::Type::String) {
    st = Status::error(std::string("cannot decode ") + json::typeName(otherItem) +
                       " as a file name");
  }
  if (st.ok() && tooMany) {
    st = Status::error("list answer holds more than " + std::to_string(maxNames) + " names");
  }
  if (!st.ok()) names->clear();
  return st;
}

Status FetchAnswerDecoder::feed(std::string_view piece, ByteBuffer* bytes) {
  fed_ += piece.size();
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
