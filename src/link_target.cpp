#include "link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths.h"

namespace {

// As the kernel: a chain longer than this is a loop.
constexpr int kMaxLinks = 40;

}  // namespace

Status fileBehindLinks(const std::string& path, std::string* target) {
  struct stat first {};
  if (::lstat(path.c_str(), &first) != 0 || !S_ISLNK(first.st_mode)) {
    *target = path;
    return Status();
  }
  std::string at = path;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      return Status::error(path + " is a symbolic link that leads nowhere: " + at + ": " +
                           std::strerror(errno) + "; nothing changed");
    }
    if (st.st_uid != first.st_uid) {
      return Status::error(path + " is a symbolic link to a file of another owner (" + at +
                           "); nothing changed");
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) {
        return Status::error(path + " is a symbolic link to " + at +
                             ", which is not a regular file; nothing changed");
      }
      break;
    }
    if (hop == kMaxLinks) return systemError("follow", path, ELOOP);
    std::string next(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), next.data(), next.size());
    if (n < 0) return systemError("readlink", at, errno);
    next.resize(static_cast<size_t>(n));
    at = !next.empty() && next[0] == '/' ? next : dirName(at) + "/" + next;
  }
  // The file is replaced in its own folder, by the path that leads there
  // without links, so that the rename lands beside it.
  char* real = ::realpath(at.c_str(), nullptr);
  if (real == nullptr) return systemError("resolve", at, errno);
  *target = real;
  std::free(real);
  return Status();
}
