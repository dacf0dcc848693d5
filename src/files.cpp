#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <vector>

#include "paths.h"

Status readWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return systemError("read", path, err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Status();
}

// ---- Folders

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Folder::pathOf(const std::string& name) const { return joinPath(path_, name); }

Status Folder::sync() const {
  if (::fsync(fd_) != 0) return systemError("sync", path_, errno);
  return Status();
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Status syncFolderAt(const std::string& path) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return systemError("open", path, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? Status() : systemError("sync", path, err);
}

bool g_fallbacksOnly = false;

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

int failWith(int err) {
  errno = err;
  return -1;
}

// The fallback of openFolderBeneath, resolving one element at a time from
// base as openat2's RESOLVE_BENEATH does: symbolic links are followed (at
// most 40 in all) while they stay below base; a ".." above base or an
// absolute link fails with EXDEV.
int walkFolderBeneath(int base, const std::string& path) {
  std::vector<int> chain;  // the folders from base down to the current one
  auto fail = [&chain](int err) {
    for (int fd : chain) ::close(fd);
    return failWith(err);
  };
  int first = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  if (first < 0) return -1;
  chain.push_back(first);
  std::vector<std::string> elements = splitElements(path);
  std::deque<std::string> todo(elements.begin(), elements.end());
  int links = 0;
  while (!todo.empty()) {
    const std::string element = std::move(todo.front());
    todo.pop_front();
    if (element == "..") {
      if (chain.size() == 1) return fail(EXDEV);
      ::close(chain.back());
      chain.pop_back();
      continue;
    }
    int next = ::openat(chain.back(), element.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next >= 0) {
      chain.push_back(next);
      continue;
    }
    const int err = errno;
    char target[PATH_MAX];
    ssize_t n = err == ELOOP || err == ENOTDIR
                    ? ::readlinkat(chain.back(), element.c_str(), target, sizeof target)
                    : -1;
    if (n < 0) return fail(err);
    if (n == 0) return fail(ENOENT);
    if (++links > 40) return fail(ELOOP);
    if (static_cast<size_t>(n) == sizeof target) return fail(ENAMETOOLONG);
    if (target[0] == '/') return fail(EXDEV);
    elements = splitElements(std::string(target, static_cast<size_t>(n)));
    todo.insert(todo.begin(), elements.begin(), elements.end());
  }
  for (size_t i = 0; i + 1 < chain.size(); ++i) ::close(chain[i]);
  return chain.back();
}

// Opens the folder base/path without leaving base: through openat2 where
// the kernel has it, otherwise (also where a sandbox forbids it) by the
// walk above, which follows the same rules.
int openFolderBeneath(int base, const std::string& path) {
  if (!g_fallbacksOnly) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  }
  return walkFolderBeneath(base, path);
}

void appendHex(std::string& out, const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
}

// count random bytes as hex, for names no other process guesses. A random
// source that fails leaves zeros: a weak name still only ever names the one
// file it was made for (temporaries are made O_EXCL, claims by a rename that
// the run lock keeps to one process).
std::string randomHex(size_t count) {
  unsigned char random[16] = {};
  count = std::min(count, sizeof random);
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::getrandom(random + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<size_t>(n);
  }
  std::string hex;
  appendHex(hex, random, count);
  return hex;
}

std::string newTemporaryName() { return ".ferry-" + randomHex(8) + ".tmp"; }

bool isFolderEntry(int dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether two open folders are on one mount, where a rename between them
// works. st_dev alone misses bind mounts of one file system.
bool sameMount(int a, int b) {
  struct statx sa {};
  struct statx sb {};
  const unsigned mask = STATX_INO | STATX_MNT_ID;
  if (::statx(a, "", AT_EMPTY_PATH, mask, &sa) != 0 ||
      ::statx(b, "", AT_EMPTY_PATH, mask, &sb) != 0) {
    return true;  // unknown: the move itself will tell
  }
  if (sa.stx_dev_major != sb.stx_dev_major || sa.stx_dev_minor != sb.stx_dev_minor) return false;
  if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) return sa.stx_mnt_id == sb.stx_mnt_id;
  return true;
}

}  // namespace

void useFallbacksOnly(bool on) { g_fallbacksOnly = on; }

Status fileIdOf(int fd, const std::string& path, FileId* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError("stat", path, errno);
  *out = FileId{st.st_dev, st.st_ino};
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
    int fd = openFolderBeneath(base.fd(), walked);
    if (fd < 0) break;
    Status st = fileIdOf(fd, walked, &id);
    ::close(fd);
    if (!st.ok()) break;
    ids.push_back(id);
  }
  return ids;
}

Status openFolder(const std::string& path, Folder* out) { return openFolder(path, path, out); }

Status openFolder(const std::string& path, const std::string& shown, Folder* out) {
  int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return systemError("open", path, errno);
  *out = Folder(fd, shown);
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
  if (fd < 0) return systemError("open", path, errno);
  *out = Folder(fd, path);
  return Status();
}

Status openBelow(const Folder& base, const std::string& relative, Folder* out) {
  int current = ::fcntl(base.fd(), F_DUPFD_CLOEXEC, 0);
  if (current < 0) return systemError("open", base.path(), errno);
  std::string walked;
  size_t start = 0;
  while (start < relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    const std::string element = relative.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    if (!walked.empty()) walked += '/';
    walked += element;
    const std::string shown = base.pathOf(walked);
    if (::mkdirat(current, element.c_str(), 0777) == 0) {
      if (::fsync(current) != 0) {
        int err = errno;
        ::close(current);
        return systemError("sync", dirName(shown), err);
      }
    } else if (errno != EEXIST) {
      int err = errno;
      ::close(current);
      return systemError("mkdir", shown, err);
    }
    int next = openFolderBeneath(base.fd(), walked);
    int err = errno;
    ::close(current);
    if (next < 0) {
      if (err == EXDEV || err == ELOOP) {
        return Status::error("open " + shown + ": a symbolic link leads out of " + base.path());
      }
      return systemError("open", shown, err);
    }
    current = next;
  }
  *out = Folder(current, relative.empty() || relative == "." ? base.path() : base.pathOf(relative));
  return Status();
}

bool isTemporaryName(const std::string& name) {
  static const std::string kPrefix = ".ferry-";
  static const std::string kSuffix = ".tmp";
  if (name.size() != kPrefix.size() + 16 + kSuffix.size()) return false;
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  if (name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
  for (size_t i = kPrefix.size(); i < kPrefix.size() + 16; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void removeLeftoverTemporaries(const Folder& folder) {
  int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isFolderEntry(fd, entry)) {
      folders.push_back(std::move(name));
    } else if (isTemporaryName(name)) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        ::unlinkat(fd, name.c_str(), 0);
      }
    }
  }
  for (const std::string& name : folders) {
    int sub = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (sub < 0) continue;
    removeLeftoverTemporaries(Folder(sub, folder.pathOf(name)));
  }
  ::closedir(dir);
}

// ---- Transactions

Status FileTransaction::beginReplace(const Folder& folder, const std::string& name,
                                     mode_t newFileMode) {
  abandon();
  kind_ = Kind::Replace;
  folder_ = &folder;
  name_ = name;
  size_ = flushed_ = 0;
  // An unnamed file vanishes with the process, however it ends, and no
  // name the server lists can ever meet it.
  fd_ = g_fallbacksOnly ? failWith(EOPNOTSUPP)
                        : ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, newFileMode);
  if (fd_ >= 0) return Status();
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return systemError("create a temporary file in", folder.path().empty() ? "." : folder.path(),
                       errno);
  }
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    tempName_ = newTemporaryName();
    fd_ = ::openat(folder.fd(), tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   newFileMode);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    Status st = systemError("open", folder.pathOf(tempName_), errno);
    tempName_.clear();  // not ours: nothing to remove later
    return st;
  }
  return Status();
}

Status FileTransaction::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", folder_->pathOf(name_), errno);
    data += n;
    size -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  writeBehind();
  return Status();
}

namespace {
constexpr uint64_t kWriteBehind = 8 << 20;
}  // namespace

// A large file is handed to the disk as it grows instead of all at the
// final fsync, and what is on disk leaves the page cache: the final sync
// stays short and a download of many gigabytes does not crowd the machine's
// memory with dirty pages.
void FileTransaction::writeBehind() {
  if (size_ - flushed_ < 2 * kWriteBehind) return;
  const off_t start = static_cast<off_t>(flushed_);
  ::sync_file_range(
      fd_, start, kWriteBehind,
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  ::posix_fadvise(fd_, start, kWriteBehind, POSIX_FADV_DONTNEED);
  flushed_ += kWriteBehind;
  ::sync_file_range(fd_, static_cast<off_t>(flushed_), kWriteBehind, SYNC_FILE_RANGE_WRITE);
}

namespace {

const char kClaimPrefix[] = ".ferry-claim-";
constexpr size_t kClaimPrefixSize = sizeof kClaimPrefix - 1;
constexpr size_t kClaimDigits = 16;

Status checkNameFits(const Folder& folder, const std::string& name, const std::string& where) {
  long nameMax = ::fpathconf(folder.fd(), _PC_NAME_MAX);
  if (nameMax > 0 && name.size() > static_cast<size_t>(nameMax)) {
    return Status::error("the name " + where + " would be " + std::to_string(name.size()) +
                         " bytes long, over its limit of " + std::to_string(nameMax) +
                         "; nothing sent");
  }
  return Status();
}

// What an outbox entry stands for: itself, or the target of a symbolic link
// that has the link's own owner, so that a producer sends through a link only
// what it could send itself. Looked at before anything opens it: opening a
// FIFO can wait, opening a device can act.
Status inspectEntry(const Folder& folder, const std::string& entry, const std::string& path,
                    struct stat* target) {
  struct stat own {};
  if (::fstatat(folder.fd(), entry.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    return systemError("stat", path, errno);
  }
  *target = own;
  if (S_ISLNK(own.st_mode)) {
    if (::fstatat(folder.fd(), entry.c_str(), target, 0) != 0) {
      return systemError("stat", path, errno);
    }
    if (target->st_uid != own.st_uid) {
      return Status::error(path + " is a symbolic link to a file of another owner; not sent");
    }
  }
  if (S_ISDIR(target->st_mode)) return systemError("read", path, EISDIR);
  if (!S_ISREG(target->st_mode)) return Status::error("read " + path + ": not a regular file");
  return Status();
}

bool sameTimes(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string newClaimName(const std::string& name) {
  return kClaimPrefix + randomHex(kClaimDigits / 2) + "-" + name;
}

bool isClaimName(const std::string& entry, std::string* name) {
  const size_t head = kClaimPrefixSize + kClaimDigits + 1;
  if (entry.size() <= head || entry.compare(0, kClaimPrefixSize, kClaimPrefix) != 0) return false;
  for (size_t i = kClaimPrefixSize; i < kClaimPrefixSize + kClaimDigits; ++i) {
    char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (entry[head - 1] != '-') return false;
  *name = entry.substr(head);
  return true;
}

Status restoreClaim(const Folder& folder, const std::string& claim, const std::string& name,
                    bool* restored) {
  *restored = false;
  const int dir = folder.fd();
  if (::renameat2(dir, claim.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
    *restored = true;
    return Status();
  }
  int err = errno;
  // A file system without the flag: a new link never replaces either.
  if (err == EINVAL) {
    if (::linkat(dir, claim.c_str(), dir, name.c_str(), 0) == 0) {
      *restored = true;
      if (::unlinkat(dir, claim.c_str(), 0) != 0) {
        return systemError("remove", folder.pathOf(claim), errno);
      }
      return Status();
    }
    err = errno;
  }
  if (err == EEXIST) return Status();  // a newer file has the name: the claim waits
  return systemError("rename", folder.pathOf(claim), folder.pathOf(name), err);
}

Status FileTransaction::claimForMove(const Folder& from, const std::string& name, const Folder& to,
                                     const std::string& toName) {
  if (Status st = startMove(from, name, to, toName); !st.ok()) return st;
  const std::string path = from.pathOf(name);
  const std::string claim = newClaimName(name);
  if (Status st = checkNameFits(from, claim, "it is claimed under"); !st.ok()) return st;
  // Refused files are not even renamed.
  struct stat seen {};
  if (Status st = inspectEntry(from, name, path, &seen); !st.ok()) return st;
  // From here on the file is ours: a producer's next version under the
  // name is a new file that waits for the next run.
  if (::renameat(from.fd(), name.c_str(), from.fd(), claim.c_str()) != 0) {
    return systemError("rename", path, errno);
  }
  claim_ = claim;
  return takeClaim(claim);
}

Status FileTransaction::resumeClaim(const Folder& from, const std::string& claim,
                                    const std::string& name, const Folder& to,
                                    const std::string& toName) {
  if (Status st = startMove(from, name, to, toName); !st.ok()) return st;
  claim_ = claim;
  return takeClaim(claim);
}

// What every move needs before anything is claimed: the folders share a
// file system, so the final rename works, and the name fits in `to`.
Status FileTransaction::startMove(const Folder& from, const std::string& name, const Folder& to,
                                  const std::string& toName) {
  abandon();
  kind_ = Kind::Move;
  folder_ = &from;
  to_ = &to;
  name_ = name;
  toName_ = toName;
  if (!sameMount(from.fd(), to.fd())) {
    return Status::error("the sent folder " + to.path() +
                         " is not on the outbox's file system; nothing sent");
  }
  return checkNameFits(to, toName, "in the sent folder");
}

// Opens the claimed file and takes its identity; the rename that claimed it
// changed its change time, so that is taken only now.
Status FileTransaction::takeClaim(const std::string& claim) {
  const std::string path = folder_->pathOf(name_);
  struct stat seen {};
  if (Status st = inspectEntry(*folder_, claim, path, &seen); !st.ok()) return st;
  fd_ = ::openat(folder_->fd(), claim.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return systemError("open", path, errno);
  if (::fstat(fd_, &claimed_) != 0) return systemError("stat", path, errno);
  if (claimed_.st_dev != seen.st_dev || claimed_.st_ino != seen.st_ino ||
      !S_ISREG(claimed_.st_mode)) {
    return Status::error(path + " changed while it was opened");
  }
  ::fcntl(fd_, F_SETFL, 0);
  size_ = static_cast<uint64_t>(claimed_.st_size);
  return Status();
}

Status FileTransaction::commit() {
  Status st;
  if (kind_ == Kind::Replace) st = commitReplace();
  if (kind_ == Kind::Move) st = commitMove();
  abandon();
  return st;
}

Status FileTransaction::commitReplace() {
  const std::string path = folder_->pathOf(name_);
  // Only the permission bits of a regular file pass on: never setuid or
  // setgid bits, and never a link's target's mode.
  struct stat old {};
  const bool exists = ::fstatat(folder_->fd(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 0777) != 0) {
    return systemError("chmod", path, errno);
  }
  // fsync, not fdatasync: the permissions just set must survive too.
  if (::fsync(fd_) != 0) return systemError("sync", path, errno);
  if (tempName_.empty()) {
    // A new name can take the unnamed file directly; linking never
    // replaces, so a name that appeared meanwhile goes the long way.
    if (!exists && linkAs(name_) == 0) return folder_->sync();
    if (Status st = linkTemporary(); !st.ok()) return st;
  }
  if (::renameat(folder_->fd(), tempName_.c_str(), folder_->fd(), name_.c_str()) != 0) {
    return systemError("replace", path, errno);
  }
  tempName_.clear();
  // The rename itself must survive a power cut before the caller acts on it.
  return folder_->sync();
}

// Gives the unnamed file a name in its folder. /proc is how an
// unprivileged process links an open file; AT_EMPTY_PATH needs privilege.
int FileTransaction::linkAs(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  int rc = ::linkat(AT_FDCWD, self.c_str(), folder_->fd(), name.c_str(), AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT) rc = ::linkat(fd_, "", folder_->fd(), name.c_str(), AT_EMPTY_PATH);
  return rc;
}

// A temporary name beside the target, to be renamed over it.
Status FileTransaction::linkTemporary() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = newTemporaryName();
    int rc = linkAs(name);
    if (rc == 0) {
      tempName_ = name;
      return Status();
    }
    if (errno != EEXIST) return systemError("link", folder_->pathOf(name), errno);
  }
  return systemError("link", folder_->pathOf(name_), EEXIST);
}

Status FileTransaction::commitMove() {
  const std::string path = folder_->pathOf(name_);
  const std::string changed = path + " changed while it was sent; it stays for the next run";
  // What the server got is what was read only if nobody wrote to the file
  // meanwhile; otherwise it goes back to the outbox and is sent again.
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return systemError("stat", path, errno);
  struct stat entry {};
  const bool same = ::fstatat(folder_->fd(), claim_.c_str(), &entry, 0) == 0 &&
                    entry.st_dev == claimed_.st_dev && entry.st_ino == claimed_.st_ino &&
                    sameContent(now) && sameTimes(now.st_ctim, claimed_.st_ctim);
  if (!same) return Status::error(changed);
  if (::renameat(folder_->fd(), claim_.c_str(), to_->fd(), toName_.c_str()) != 0) {
    return systemError("rename", path, to_->pathOf(toName_), errno);
  }
  // A writer that had the file open may have written between the look
  // above and the rename; the rename itself set the change time.
  if (::fstat(fd_, &now) == 0 && !sameContent(now)) {
    if (::renameat2(to_->fd(), toName_.c_str(), folder_->fd(), claim_.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return Status::error(changed);
    }
    claim_.clear();
    return Status::error(path + " changed while it moved into " + to_->pathOf(toName_));
  }
  claim_.clear();
  return Status();
}

bool FileTransaction::sameContent(const struct stat& now) const {
  return now.st_size == claimed_.st_size && sameTimes(now.st_mtim, claimed_.st_mtim);
}

// An unfinished claim goes back under its name, unless a newer file took
// that name meanwhile: then the next run sends it first.
void FileTransaction::putBack() {
  if (claim_.empty()) return;
  bool restored = false;
  // Where it cannot go back, it stays as it is: the next run finds it.
  (void)restoreClaim(*folder_, claim_, name_, &restored);
  claim_.clear();
}

void FileTransaction::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempName_.empty()) {
    ::unlinkat(folder_->fd(), tempName_.c_str(), 0);
    tempName_.clear();
  }
  if (kind_ == Kind::Move) putBack();
  kind_ = Kind::None;
}
