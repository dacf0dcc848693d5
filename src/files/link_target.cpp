#include "files/link_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/paths.h"

namespace {

// As the kernel: a chain longer than this is a loop.
constexpr int kMaxLinks = 40;

// Each step into a folder: the kernel follows no link, and a folder on the
// way needs only search permission, as when the kernel walks a path.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Where a link chain ends: on the file itself, or on why it is refused.
enum class End { File, Nowhere, OtherOwner, FolderLinkOfOtherOwner, NotRegular, Loop, Unreadable };

// The walk so far: the folder reached, held open, and the names still to
// walk from there, the next one last.
struct Walk {
  UniqueFd folder;
  std::string folderPath;  // for messages only
  std::vector<std::string> pending;
  uid_t owner = 0;  // the first link's
  int links = 0;
  std::string at;  // the name the walk is at, for messages
  int err = 0;     // the errno where it ended
};

// Puts the names of a link's text in front of the pending ones. A text
// that ends on a folder ("dir/", "dir/.") keeps a last "." so that it
// cannot end on a file, as the kernel would not.
void pushNames(const std::string& text, std::vector<std::string>* pending) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('/', start);
    const std::string name = text.substr(start, end == std::string::npos ? end : end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    if (end == std::string::npos) {
      if (name.empty() || name == ".") names.emplace_back(".");
      break;
    }
    start = end + 1;
  }
  pending->insert(pending->end(), names.rbegin(), names.rend());
}

// Takes the link `name` in the folder held: its names are walked next.
// Nothing when the walk goes on, otherwise why it ends.
std::optional<End> followLink(Walk* w, const std::string& name, bool last, const struct stat& st) {
  if (++w->links > kMaxLinks) return End::Loop;
  if (w->links == 1) {
    w->owner = st.st_uid;
  } else if (st.st_uid != w->owner) {
    // A link on the way to a folder may also be the system's own.
    if (last || st.st_uid != 0) return last ? End::OtherOwner : End::FolderLinkOfOtherOwner;
  }
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlinkat(w->folder.get(), name.c_str(), buf, sizeof buf);
  if (n < 0 || n > PATH_MAX) {
    w->err = n < 0 ? errno : ENAMETOOLONG;
    return End::Unreadable;
  }
  const std::string text(buf, static_cast<size_t>(n));
  if (text.empty()) {
    w->err = ENOENT;
    return End::Nowhere;
  }
  if (text[0] == '/') {
    w->folder.reset(::open("/", kStepFlags));
    if (!w->folder.isOpen()) {
      w->err = errno;
      return End::Nowhere;
    }
    w->folderPath.assign(1, '/');
  }
  pushNames(text, &w->pending);
  return std::nullopt;
}

// Walks the pending names from the folder held, one at a time, so that
// every link's owner is seen and no link is followed unseen; on End::File
// the folder held is the file's own and w->pending's last name was its name.
End walkChain(Walk* w, std::string* fileName) {
  while (!w->pending.empty()) {
    const std::string name = std::move(w->pending.back());
    w->pending.pop_back();
    const bool last = w->pending.empty();
    w->at = joinPath(w->folderPath, name);
    struct stat st {};
    if (::fstatat(w->folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      w->err = errno;
      return End::Nowhere;
    }
    if (S_ISLNK(st.st_mode)) {
      if (std::optional<End> end = followLink(w, name, last, st)) return *end;
      continue;
    }
    if (last) {
      if (st.st_uid != w->owner) return End::OtherOwner;
      if (!S_ISREG(st.st_mode)) return End::NotRegular;
      *fileName = name;
      return End::File;
    }
    // Whatever was seen above, a link put there since is not followed.
    UniqueFd next(::openat(w->folder.get(), name.c_str(), kStepFlags));
    struct stat opened {};
    if (!next.isOpen() || ::fstat(next.get(), &opened) != 0 || !S_ISDIR(opened.st_mode)) {
      w->err = next.isOpen() ? ENOTDIR : errno;
      return End::Nowhere;
    }
    w->folder = std::move(next);
    w->folderPath = w->at;
  }
  w->at = w->folderPath;  // the chain ends on a folder
  return End::NotRegular;
}

}  // namespace

Status openFileBehindLinks(const std::string& path, Folder* folder, std::string* name) {
  Folder first;
  if (Status st = openFolder(dirName(path), &first); !st.ok()) return st;
  const std::string base = baseName(path);
  struct stat st {};
  if (::fstatat(first.fd(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    *folder = std::move(first);
    *name = base;
    return Status();
  }
  Walk w;
  w.folder.reset(::fcntl(first.fd(), F_DUPFD_CLOEXEC, 0));
  if (!w.folder.isOpen()) return systemError("open", first.path(), errno);
  w.folderPath = first.path();
  w.pending.push_back(base);
  std::string fileName;
  const std::string unchanged = "; nothing changed";
  switch (walkChain(&w, &fileName)) {
    case End::File:
      break;
    case End::Nowhere:
      return localIoError(path + " is a symbolic link that leads nowhere: " + w.at + ": " +
                          std::strerror(w.err) + unchanged);
    case End::OtherOwner:
      return localIoError(path + " is a symbolic link to a file of another owner (" + w.at + ")" +
                          unchanged);
    case End::FolderLinkOfOtherOwner:
      return localIoError(path + " is a symbolic link through a link of another owner (" + w.at +
                          ")" + unchanged);
    case End::NotRegular:
      return localIoError(path + " is a symbolic link to " + w.at + ", not a regular file" +
                          unchanged);
    case End::Loop:
      return systemError("follow", path, ELOOP);
    case End::Unreadable:
      return systemError("readlink", w.at, w.err);
  }
  // The walk held the folder by a handle that can only be walked from; the
  // replacement needs one that can also be synced. "." is that same folder.
  UniqueFd own(::openat(w.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.isOpen()) return systemError("open", w.folderPath, errno);
  *folder = Folder(std::move(own), w.folderPath);
  *name = fileName;
  return Status();
}
