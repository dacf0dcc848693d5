/*
 * Takes sample keys apart and builds them as plain text, without unescaping: splitLabel returns a
 * value just as it stands in the key, and withLabel inserts its value as given, so raw text must
 * go through labelValue first.
 */
#include "metric_labels.h"

#include "escape.h"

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
    // Each turn takes one name="value" pair, whose opening quote must come before the closing
    // brace.
    const size_t equals = key.find('=', i);
    if (equals == std::string_view::npos || equals + 1 >= close || key[equals + 1] != '"') {
      return false;
    }
    // A backslash takes the next character with it, so in a="x\"y" the middle quote does not end
    // the value. That step may pass close, which the check after the loop refuses.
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
  // When the label was the only one the braces go too: name{a="x"} leaves name.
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
