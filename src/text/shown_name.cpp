#include "text/shown_name.h"

#include "base/utf8.h"

std::string shownName(std::string_view head, uint64_t length) {
  if (length <= kShownNameBytes && head.size() == length) return std::string(head);
  std::string out(head.substr(0, utf8::characterStart(head, kShownNameBytes)));
  out += "... (" + std::to_string(length) + " bytes)";
  return out;
}

std::string shownName(std::string_view name) { return shownName(name, name.size()); }

std::string withNamesShown(std::string text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (name.size() <= kShownNameBytes) continue;
    const std::string shown = shownName(name);
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + shown.size())) {
      text.replace(at, name.size(), shown);
    }
  }
  return text;
}
