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

// Where a link chain ends: on the file itself, or on why it is refused.
enum class End { File, Nowhere, OtherOwner, NotRegular, Loop, Unreadable };

// Follows the chain from the link at path, one link at a time, so that each
// link's owner is seen; *at gets where it ended, *err the errno there.
End followChain(const std::string& path, uid_t owner, std::string* at, int* err) {
  *at = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(at->c_str(), &st) != 0) {
      *err = errno;
      return End::Nowhere;
    }
    if (st.st_uid != owner) return End::OtherOwner;
    if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? End::File : End::NotRegular;
    std::string next(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(at->c_str(), next.data(), next.size());
    if (n < 0) {
      *err = errno;
      return End::Unreadable;
    }
    next.resize(static_cast<size_t>(n));
    if (next.empty() || next[0] != '/') next.insert(0, dirName(*at) + "/");
    *at = std::move(next);
  }
  return End::Loop;
}

}  // namespace

Status fileBehindLinks(const std::string& path, std::string* target) {
  struct stat first {};
  if (::lstat(path.c_str(), &first) != 0 || !S_ISLNK(first.st_mode)) {
    *target = path;
    return Status();
  }
  std::string at;
  int err = 0;
  const std::string unchanged = "; nothing changed";
  switch (followChain(path, first.st_uid, &at, &err)) {
    case End::File:
      break;
    case End::Nowhere:
      return Status::error(path + " is a symbolic link that leads nowhere: " + at + ": " +
                           std::strerror(err) + unchanged);
    case End::OtherOwner:
      return Status::error(path + " is a symbolic link to a file of another owner (" + at + ")" +
                           unchanged);
    case End::NotRegular:
      return Status::error(path + " is a symbolic link to " + at + ", not a regular file" +
                           unchanged);
    case End::Loop:
      return systemError("follow", path, ELOOP);
    case End::Unreadable:
      return systemError("readlink", at, err);
  }
  // The file is replaced in its own folder, by the path that leads there
  // without links, so that the rename lands beside it.
  char* real = ::realpath(at.c_str(), nullptr);
  if (real == nullptr) return systemError("resolve", at, errno);
  *target = real;
  std::free(real);
  return Status();
}
