#include "actions/download_names.h"

#include <algorithm>

#include "base/escape.h"
#include "base/paths.h"
#include "text/shown_name.h"

namespace {

// The name as the error shows it: control characters written out, so that
// one log entry stays one line, and a long name cut.
std::string quoteName(const std::string& name) {
  std::string out = "\"";
  out += escape::oneLine(shownName(name));
  out += '"';
  return out;
}

}  // namespace

Status checkNameLength(const ListedName& name) {
  if (name.length <= kMaxNameBytes) return Status();
  return Status::error("refused file name: longer than " + std::to_string(kMaxNameBytes) +
                       " bytes");
}

Status checkDownloadName(const std::string& name, std::string* relative) {
  bool control = std::any_of(name.begin(), name.end(), [](char ch) {
    return escape::isC0OrDel(static_cast<unsigned char>(ch));
  });
  size_t start = name.find_first_not_of('/');
  std::string clean = cleanPath(start == std::string::npos ? "" : name.substr(start));
  if (control || clean == "." || clean == ".." || clean.compare(0, 3, "../") == 0) {
    return Status::error("refused file name " + quoteName(name) +
                         ": it does not name a file inside the inbox");
  }
  *relative = clean;
  return Status();
}

std::string shownName(const ListedName& name) { return shownName(name.text, name.length); }
