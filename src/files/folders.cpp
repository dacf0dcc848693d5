#include "files/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>

#include "base/paths.h"
#include "files/file_owners.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool g_fallbacksOnly = false;

Status syncFolderAt(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), kFolderFlags));
  if (!fd.isOpen()) return systemError("open", path, errno);
  if (::fsync(fd.get()) != 0) return systemError("sync", path, errno);
  return Status();
}

// The elements of a relative path, without empty ones and ".".
std::vector<std::string> splitElements(const std::string& path) {
  std::vector<std::string> elements;
  for (size_t start = 0; start < path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    std::string element = path.substr(start, slash - start);
    start = slash + 1;
    if (!element.empty() && element != ".") elements.push_back(std::move(element));
  }
  return elements;
}

// The fallback of openFolderBeneath, resolving one element at a time from
// base as openat2's RESOLVE_BENEATH does: symbolic links are followed (at
// most 40 in all) while they stay below base; a ".." above base or an
// absolute link fails with EXDEV.
int walkFolderBeneath(int base, const std::string& path, UniqueFd* out) {
  std::vector<UniqueFd> chain;  // the folders from base down to the current one
  UniqueFd first(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!first.isOpen()) return errno;
  chain.push_back(std::move(first));
  std::vector<std::string> elements = splitElements(path);
  std::deque<std::string> todo(elements.begin(), elements.end());
  int links = 0;
  while (!todo.empty()) {
    const std::string element = std::move(todo.front());
    todo.pop_front();
    if (element == "..") {
      if (chain.size() == 1) return EXDEV;
      chain.pop_back();
      continue;
    }
    int next = ::openat(chain.back().get(), element.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next >= 0) {
      chain.emplace_back(next);
      continue;
    }
    const int err = errno;
    char target[PATH_MAX];
    ssize_t n = err == ELOOP || err == ENOTDIR
                    ? ::readlinkat(chain.back().get(), element.c_str(), target, sizeof target)
                    : -1;
    if (n < 0) return err;
    if (n == 0) return ENOENT;
    if (++links > 40) return ELOOP;
    if (static_cast<size_t>(n) == sizeof target) return ENAMETOOLONG;
    if (target[0] == '/') return EXDEV;
    elements = splitElements(std::string(target, static_cast<size_t>(n)));
    todo.insert(todo.begin(), elements.begin(), elements.end());
  }
  *out = std::move(chain.back());
  return 0;
}

// Opens the folder base/path without leaving base: through openat2 where
// the kernel has it, otherwise (also where a sandbox forbids it) by the
// walk above, which follows the same rules. Returns 0 or the error number.
int openFolderBeneath(int base, const std::string& path, UniqueFd* out) {
  if (!g_fallbacksOnly) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out->reset(static_cast<int>(fd));
      return 0;
    }
    if (errno != ENOSYS && errno != EPERM) return errno;
  }
  return walkFolderBeneath(base, path, out);
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void useFallbacksOnly(bool on) { g_fallbacksOnly = on; }
bool fallbacksOnly() { return g_fallbacksOnly; }

std::string Folder::pathOf(const std::string& name) const { return joinPath(path_, name); }

Status Folder::sync() const {
  if (::fsync(fd_.get()) != 0) return systemError("sync", path_, errno);
  return Status();
}

std::vector<FileId> existingFoldersBelow(const Folder& base, const std::string& relative) {
  std::vector<FileId> ids;
  FileId id;
  if (!fileIdOf(base.fd(), base.path(), &id).ok()) return ids;
  ids.push_back(id);
  std::string walked;
  for (const std::string& element : splitElements(relative)) {
    walked += (walked.empty() ? "" : "/") + element;
    UniqueFd fd;
    if (openFolderBeneath(base.fd(), walked, &fd) != 0) break;
    if (!fileIdOf(fd.get(), walked, &id).ok()) break;
    ids.push_back(id);
  }
  return ids;
}

Status openFolder(const std::string& path, Folder* out) { return openFolder(path, path, out); }

Status openFolder(const std::string& path, const std::string& shown, Folder* out) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return ownedError("open", path, errno);
  *out = Folder(UniqueFd(fd), shown);
  return Status();
}

Status openOrCreateFolder(const std::string& path, Folder* out) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    if (Status st = mkdirAll(path, 0777); !st.ok()) return st;
    // mkdirAll does not sync: each new folder's entry must reach the disk
    // before a file saved in it is committed. Syncing existing parents too
    // costs little and happens once.
    for (std::string p = path; !p.empty() && p != "." && p != "/"; p = dirName(p)) {
      if (Status st = syncFolderAt(dirName(p)); !st.ok()) return st;
      if (p.find('/') == std::string::npos) break;
    }
    fd = ::open(path.c_str(), kFolderFlags);
  }
  if (fd < 0) return ownedError("open", path, errno);
  *out = Folder(UniqueFd(fd), path);
  return Status();
}

Status openBelow(const Folder& base, const std::string& relative, Folder* out) {
  return openBelowUnsynced(base, relative, out, nullptr);
}

// Without unsynced, each folder made is synced into its parent at once.
Status openBelowUnsynced(const Folder& base, const std::string& relative, Folder* out,
                         int* unsynced) {
  UniqueFd current(::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0));
  if (!current.isOpen()) return systemError("open", base.path(), errno);
  if (unsynced != nullptr) *unsynced = 0;
  std::string walked;
  // A walk that fails below folders it made leaves them to no caller, and
  // a later name that finds them there takes them as durable: they are
  // synced into their parents now, as without unsynced. current holds the
  // newest entry when madeIn.
  auto failed = [&](Status st, bool madeIn, const std::string& at) {
    if (unsynced == nullptr || (!madeIn && *unsynced == 0)) return st;
    const Folder folder(std::move(current), at);
    std::set<FileId> synced;
    if (madeIn) static_cast<void>(::fsync(folder.fd()));
    static_cast<void>(syncFoldersAbove(folder, *unsynced, &synced));
    return st;
  };
  for (const std::string& element : splitElements(relative)) {
    if (!walked.empty()) walked += '/';
    walked += element;
    const std::string shown = base.pathOf(walked);
    const bool made = ::mkdirat(current.get(), element.c_str(), 0777) == 0;
    if (made && unsynced == nullptr && ::fsync(current.get()) != 0) {
      return systemError("sync", dirName(shown), errno);
    }
    if (!made && errno != EEXIST) {
      const int err = errno;
      return failed(noted(systemError("mkdir", shown, err),
                          ownerNote(current.get(), ".", dirName(shown), err)),
                    false, dirName(shown));
    }
    UniqueFd next;
    if (int err = openFolderBeneath(base.fd(), walked, &next); err != 0) {
      if (err == EXDEV || err == ELOOP) {
        return failed(
            localIoError("open " + shown + ": a symbolic link leads out of " + base.path()), made,
            dirName(shown));
      }
      return failed(
          noted(systemError("open", shown, err), ownerNote(current.get(), element, shown, err)),
          made, dirName(shown));
    }
    current = std::move(next);
    // Below a folder just made, each further one is made in it: one level
    // more between the folder opened and the highest new entry.
    if (unsynced != nullptr && (made || *unsynced > 0)) ++*unsynced;
  }
  *out = Folder(std::move(current),
                relative.empty() || relative == "." ? base.path() : base.pathOf(relative));
  return Status();
}

// Up through "..", which leads to where the folder is now: its entry is
// there, even after a rename, and no link on the way down counts.
Status syncFoldersAbove(const Folder& folder, int levels, std::set<FileId>* synced) {
  UniqueFd current(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
  if (!current.isOpen()) return systemError("open", folder.path(), errno);
  std::string path = folder.path();
  for (int i = 0; i < levels; ++i) {
    path = dirName(path);
    UniqueFd parent(::openat(current.get(), "..", kFolderFlags));
    if (!parent.isOpen()) return systemError("open", path, errno);
    FileId id;
    if (Status st = fileIdOf(parent.get(), path, &id); !st.ok()) return st;
    if (synced->count(id) == 0) {
      if (::fsync(parent.get()) != 0) return systemError("sync", path, errno);
      synced->insert(id);
    }
    current = std::move(parent);
  }
  return Status();
}

Status openChildFolder(const Folder& parent, const std::string& name, Folder* out) {
  int fd = ::openat(parent.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return systemError("open", parent.pathOf(name), errno);
  *out = Folder(UniqueFd(fd), parent.pathOf(name));
  return Status();
}

Status listFolder(const Folder& folder, std::vector<FolderEntry>* out) {
  out->clear();
  return visitFolder(folder, [out](std::string_view name, bool isFolder) {
    out->push_back(FolderEntry{std::string(name), isFolder});
  });
}

Status visitFolder(const Folder& folder,
                   const std::function<void(std::string_view name, bool isFolder)>& visit) {
  // The stream reads through a descriptor of its own, which it closes.
  UniqueFd fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
  std::unique_ptr<DIR, CloseDir> dir(fd.isOpen() ? ::fdopendir(fd.get()) : nullptr);
  if (dir == nullptr) return systemError("open", folder.path(), errno);
  fd.release();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems leave the type to a look of its own.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
    }
    visit(name, isFolder);
  }
  if (errno != 0) return systemError("readdir", folder.path(), errno);
  return Status();
}
