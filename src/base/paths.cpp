#include "base/paths.h"

#include <vector>

namespace {

// Whether cleaning would give the path back as it is: no empty, "." or ".."
// element, nor a trailing separator. The common case, a clean folder and a
// plain name joined, then costs no split.
bool alreadyClean(const std::string& path) {
  if (path == "/") return true;
  size_t start = path[0] == '/' ? 1 : 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const size_t length = end - start;
    if (length == 0) return false;
    if (path[start] == '.' && (length == 1 || (length == 2 && path[start + 1] == '.'))) {
      return false;
    }
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  if (alreadyClean(path)) return path;
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(std::move(elem));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& first, const std::string& second) {
  if (first.empty()) return second.empty() ? std::string() : cleanPath(second);
  return cleanPath(first + "/" + second);
}

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t start = path.find_last_of('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end - start + 1);
}

std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
