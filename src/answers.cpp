#include "answers.h"

#include <algorithm>
#include <cstdio>

#include "json.h"
#include "paths.h"

namespace {

// The name as the error shows it: control characters written out, so that
// one log entry stays one line.
std::string quoteName(const std::string& name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

Status decodeFileList(std::string_view body, std::vector<std::string>* names) {
  json::Value list;
  if (Status st = json::parseFirst(body, &list); !st.ok()) return st;
  if (list.type != json::Type::Array && list.type != json::Type::Null) {
    return Status::Error(std::string("cannot decode ") + json::typeName(list.type) +
                         " as a list of file names");
  }
  names->clear();
  for (json::Value& item : list.items) {
    if (item.type != json::Type::String && item.type != json::Type::Null) {
      return Status::Error(std::string("cannot decode ") + json::typeName(item.type) +
                           " as a file name");
    }
    names->push_back(std::move(item.text));  // empty for null
  }
  return Status();
}

Status FetchAnswerDecoder::feed(std::string_view piece, std::string* bytes) {
  // Base64's alphabet is plain JSON text: while the text reader has nothing
  // pending, the codec takes the characters straight from the body and the
  // reader only counts them. One pass over the bulk instead of two.
  if (text.atPlainText()) {
    size_t taken = base64.updateAlphabet(piece, bytes);
    text.tookPlain(taken);
    piece.remove_prefix(taken);
  }
  return text.feed(piece, [&](std::string_view chars) { return base64.update(chars, bytes); });
}

Status FetchAnswerDecoder::finish() {
  if (Status st = text.finish(); !st.ok()) return st;
  return base64.finish();
}

Status checkDownloadName(const std::string& name, std::string* relative) {
  bool control = std::any_of(name.begin(), name.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
  size_t start = name.find_first_not_of('/');
  std::string clean = cleanPath(start == std::string::npos ? "" : name.substr(start));
  if (control || clean == "." || clean == ".." || clean.compare(0, 3, "../") == 0) {
    return Status::Error("refused file name " + quoteName(name) +
                         ": it does not name a file inside the inbox");
  }
  *relative = clean;
  return Status();
}
