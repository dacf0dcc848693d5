#include "files/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/paths.h"
#include "files/file_owners.h"
#include "files/file_system.h"

namespace {

// A folder held only to walk from it: no read access needed.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Deeper than any path the system takes: a walk up that gets this far
// without meeting the root is cut short.
constexpr int kMaxDepth = 4096;

// A name in a folder, the folder known by its identity, whatever path
// spelled it.
struct Place {
  FileId folder;
  std::string name;
  bool operator==(const Place&) const = default;
};

std::optional<Place> placeOf(const std::string& path, Folder* folder) {
  if (!openFolder(dirName(path), folder).ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(folder->fd(), &st) != 0) return std::nullopt;
  return Place{idOf(st), baseName(path)};
}

struct Known {
  FileId id;
  std::string what;
};

// ferry's other files as they are now: by the names they have or will
// have, and by the identities of those that exist.
struct OwnFiles {
  std::vector<std::pair<Place, std::string>> names;
  std::vector<Known> ids;
  std::optional<FileId> logFolder;
};

void addDayLogs(const RecordFileRules& rules, OwnFiles* own) {
  Folder logs;
  const std::string logDir = rules.logDir.empty() ? "." : rules.logDir;
  struct stat st {};
  if (rules.isDayLog == nullptr || !openFolder(logDir, &logs).ok() ||
      ::fstat(logs.fd(), &st) != 0) {
    return;
  }
  own->logFolder = idOf(st);
  std::vector<FolderEntry> entries;
  // A folder read only in part still names the logs read.
  static_cast<void>(listFolder(logs, &entries));
  for (const FolderEntry& entry : entries) {
    if (!rules.isDayLog(entry.name) ||
        ::fstatat(logs.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    own->ids.push_back(Known{idOf(st), joinPath(rules.logDir, entry.name) + ", a day's log"});
  }
}

OwnFiles ownFilesOf(const RecordFileRules& rules) {
  OwnFiles own;
  for (const RecordFileRules::Named& file : rules.files) {
    Folder folder;
    const std::optional<Place> place = placeOf(file.path, &folder);
    if (!place) continue;
    own.names.emplace_back(*place, file.what);
    struct stat st {};
    const char* name = place->name.c_str();
    if (::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
      own.ids.push_back(Known{idOf(st), file.what});
    }
    if (::fstatat(folder.fd(), name, &st, 0) == 0) own.ids.push_back(Known{idOf(st), file.what});
  }
  addDayLogs(rules, &own);
  return own;
}

// The folders whose files ferry moves, as they are now. The working folder
// holds ferry's own files: an empty setting, which means it, is no such
// folder, and neither is a path that leads to it.
std::vector<Known> movedFolders(const RecordFileRules& rules) {
  std::vector<Known> moved;
  Folder here;
  struct stat st {};
  std::optional<FileId> working;
  if (openFolder(".", &here).ok() && ::fstat(here.fd(), &st) == 0) working = idOf(st);
  for (const RecordFileRules::Named& folder : rules.folders) {
    Folder open;
    if (folder.path.empty() || !openFolder(folder.path, &open).ok() ||
        ::fstat(open.fd(), &st) != 0 || idOf(st) == working) {
      continue;
    }
    moved.push_back(Known{idOf(st), folder.what});
  }
  return moved;
}

// The moved folder that the folder at fd is, or lies below; nullptr when
// none.
const Known* enclosingFolder(int fd, const std::vector<Known>& moved) {
  if (moved.empty()) return nullptr;
  UniqueFd current(::openat(fd, ".", kStepFlags));
  for (int depth = 0; current.isOpen() && depth < kMaxDepth; ++depth) {
    struct stat here {};
    if (::fstat(current.get(), &here) != 0) return nullptr;
    for (const Known& folder : moved) {
      if (folder.id == idOf(here)) return &folder;
    }
    UniqueFd parent(::openat(current.get(), "..", kStepFlags));
    struct stat up {};
    if (!parent.isOpen() || ::fstat(parent.get(), &up) != 0 || idOf(up) == idOf(here)) {
      return nullptr;  // the root, or no way further up
    }
    current = std::move(parent);
  }
  return nullptr;
}

// The folder that holds the name a path ends at once its links are
// followed; false when it cannot be told.
bool openEndFolder(const std::string& path, Folder* out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string end = real;
  std::free(real);
  return openFolder(dirName(end), out).ok();
}

std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "no regular file";
}

// Such a path can only name a folder; its last element is no file's name.
bool endsInSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

Status refusal(std::string why) { return Status::error(std::move(why)); }

// What the existing entry `name` in folder (path as given) is or leads to.
Status checkEntry(const std::string& path, const Folder& folder, const std::string& name,
                  RecordWrite how, const OwnFiles& own, const std::vector<Known>& moved) {
  struct stat entry {};
  if (::fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return Status();
  const bool link = S_ISLNK(entry.st_mode);
  struct stat target = entry;
  // A link that leads nowhere yet is followed by the file's creation.
  const bool leads = !link || ::fstatat(folder.fd(), name.c_str(), &target, 0) == 0;
  for (const Known& file : own.ids) {
    if (!link && file.id == idOf(entry))
      return refusal(path + ": it is a hard link to " + file.what);
    if (link && leads && file.id == idOf(target))
      return refusal(path + ": it leads to " + file.what);
  }
  if (!leads) return Status();
  if (!S_ISREG(target.st_mode)) {
    return refusal(path + (link ? ": it leads to " : ": it is ") + kindOf(target.st_mode) +
                   ", not a regular file");
  }
  if (target.st_nlink > 1) {
    return refusal(path + ": it has " + std::to_string(target.st_nlink) +
                   " names (hard links), and another of them may be one of ferry's files or lie "
                   "in a folder whose files it moves");
  }
  // Appended through the link, the file lies where the link ends.
  Folder end;
  if (link && how == RecordWrite::Append && openEndFolder(path, &end)) {
    if (const Known* in = enclosingFolder(end.fd(), moved)) {
      return refusal(path + ": it leads into " + in->what);
    }
  }
  return Status();
}

// Where a file made at path would be: the end of the links path leads by
// when they lead nowhere yet (an open that creates follows them), path
// itself when it is no link; nullopt when the links go round or on too
// long, which the open then reports.
std::optional<std::string> madeAt(const std::string& path) {
  constexpr int kMostLinks = 40;  // as many as the kernel follows
  std::string end = path;
  for (int links = 0; links < kMostLinks; ++links) {
    Folder folder;
    struct stat st {};
    if (!openFolder(dirName(end), &folder).ok() ||
        ::fstatat(folder.fd(), baseName(end).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return end;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n =
        ::readlinkat(folder.fd(), baseName(end).c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return end;
    target.resize(static_cast<size_t>(n));
    std::string dir = dirName(end);
    if (target.front() == '/' || dir == ".") {
      end = std::move(target);
    } else {
      end = std::move(dir.append("/").append(target));
    }
  }
  return std::nullopt;
}

}  // namespace

Status checkRecordFile(const std::string& path, RecordWrite how, const RecordFileRules& rules) {
  if (endsInSlash(path)) return refusal(path + ": it names a folder, not a regular file");
  Folder folder;
  const std::optional<Place> place = placeOf(path, &folder);
  if (!place) return Status();
  const OwnFiles own = ownFilesOf(rules);
  for (const auto& [name, what] : own.names) {
    if (name == *place) return refusal(what);
  }
  if (own.logFolder == place->folder && rules.isDayLog(place->name)) {
    return refusal(joinPath(rules.logDir, place->name) + ", a day's log");
  }
  // Appended to through a link that leads nowhere yet, the file is made
  // where the link ends: that place must pass as well.
  if (how == RecordWrite::Append) {
    struct stat entry {};
    if (::fstatat(folder.fd(), place->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(entry.st_mode) && ::fstatat(folder.fd(), place->name.c_str(), &entry, 0) != 0) {
      const std::optional<std::string> end = madeAt(path);
      if (!end || *end == path) return Status();
      if (Status st = checkRecordFile(*end, how, rules); !st.ok()) {
        return refusal(path + ": it leads to " + st.message());
      }
      return Status();
    }
  }
  const std::vector<Known> moved = movedFolders(rules);
  if (Status st = checkEntry(path, folder, place->name, how, own, moved); !st.ok()) return st;
  if (const Known* in = enclosingFolder(folder.fd(), moved)) {
    return refusal(path + ": it lies in " + in->what);
  }
  return Status();
}

Status openRegularForAppend(const std::string& path, mode_t mode, UniqueFd* out,
                            Folder* entryFolder) {
  if (endsInSlash(path)) return systemError("open", path, EISDIR);
  Folder folder;
  if (Status st = openFolder(dirName(path), &folder); !st.ok()) return st;
  const std::string name = baseName(path);
  // O_PATH opens nothing: a pipe without a reader, a device, are only
  // looked at.
  UniqueFd probe(::openat(folder.fd(), name.c_str(), O_PATH | O_CLOEXEC));
  if (!probe.isOpen() && errno != ENOENT) return ownedError("open", path, errno);
  struct stat seen {};
  if (probe.isOpen()) {
    if (::fstat(probe.get(), &seen) != 0) return systemError("stat", path, errno);
    if (!S_ISREG(seen.st_mode)) {
      return localIoError(path + ": " + kindOf(seen.st_mode) + ", not a regular file");
    }
  }
  // O_NONBLOCK: should a pipe take the file's place meanwhile, the open
  // still returns at once, and the check below refuses it.
  const int flags = O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (probe.isOpen() ? 0 : O_CREAT);
  int fd = ::openat(folder.fd(), name.c_str(), O_RDWR | flags, mode);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | flags, mode);
  if (fd < 0) return ownedError("open", path, errno);
  UniqueFd file(fd);
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(now.st_mode)) {
    return localIoError(path + ": " + kindOf(now.st_mode) + ", not a regular file");
  }
  if (probe.isOpen() && idOf(now) != idOf(seen)) {
    return localIoError(path + ": replaced by another file while it was opened");
  }
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status >= 0) static_cast<void>(::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK));
  struct stat entry {};
  Folder end;
  if (::fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(entry.st_mode) && openEndFolder(path, &end)) {
    folder = std::move(end);
  }
  *entryFolder = std::move(folder);
  *out = std::move(file);
  return Status();
}
