#include "cli/metric_labels.h"

#include "base/escape.h"
#include "base/utf8.h"
#include "formats/sha256.h"

namespace {

constexpr size_t kDigestDigits = 32;
constexpr char kCutMark[] = "...";

// How many bytes of path, from at, labelValue shows as one: a control
// character, a whole UTF-8 character, or a stray byte.
size_t characterAt(std::string_view path, size_t at) {
  const auto c = static_cast<unsigned char>(path[at]);
  if (escape::isC0OrDel(c)) return 1;
  const int n =
      utf8::check(reinterpret_cast<const unsigned char*>(path.data()) + at, path.size() - at);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace

std::string labelValue(std::string_view value) {
  // oneLine leaves no line feed: it comes as \x0a, whose backslash is
  // escaped here like any other.
  const std::string shown = escape::oneLine(value);
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string folderLabel(std::string_view path) {
  std::string whole = labelValue(path);
  if (whole.size() <= kMaxFolderLabel) return whole;
  const size_t room = kMaxFolderLabel - (sizeof kCutMark - 1) - kDigestDigits;
  std::string out;
  // Escaping goes character by character, so the kept part is the whole
  // label's first characters.
  for (size_t at = 0; at < path.size();) {
    const size_t n = characterAt(path, at);
    const std::string shown = labelValue(path.substr(at, n));
    if (out.size() + shown.size() > room) break;
    out += shown;
    at += n;
  }
  Sha256 digest;
  digest.update(path.data(), path.size());
  return out + kCutMark + digest.hex().substr(0, kDigestDigits);
}

bool splitLabel(std::string_view key, std::string_view label, SplitKey* out) {
  *out = SplitKey();
  const size_t open = key.find('{');
  if (open == std::string_view::npos) {
    out->rest = std::string(key);
    return !key.empty();
  }
  if (open == 0 || key.back() != '}') return false;
  std::string kept;
  size_t i = open + 1;
  const size_t close = key.size() - 1;
  while (i < close) {
    const size_t equals = key.find('=', i);
    if (equals == std::string_view::npos || equals + 1 >= close || key[equals + 1] != '"') {
      return false;
    }
    size_t j = equals + 2;
    while (j < close && key[j] != '"') j += key[j] == '\\' ? 2 : 1;
    if (j >= close) return false;
    const std::string_view name = key.substr(i, equals - i);
    const std::string_view value = key.substr(equals + 2, j - equals - 2);
    if (name == label) {
      out->found = true;
      out->value = std::string(value);
    } else {
      if (!kept.empty()) kept += ',';
      kept += key.substr(i, j + 1 - i);
    }
    i = j + 1;
    if (i < close && key[i] != ',') return false;
    if (i < close) ++i;
  }
  out->rest = std::string(key.substr(0, open));
  if (!kept.empty()) out->rest += "{" + kept + "}";
  return true;
}

std::string withLabel(std::string_view key, std::string_view label, std::string_view value) {
  const std::string first = std::string(label) + "=\"" + std::string(value) + "\"";
  const size_t open = key.find('{');
  if (open == std::string_view::npos) return std::string(key) + "{" + first + "}";
  return std::string(key.substr(0, open + 1)) + first + "," + std::string(key.substr(open + 1));
}
