#include "file_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "move_checks.h"
#include "own_files.h"
#include "paths.h"

Status FileTransaction::beginReplace(const Folder& folder, const std::string& name,
                                     mode_t newFileMode) {
  abandon();
  kind_ = Kind::Replace;
  folder_ = &folder;
  name_ = name;
  size_ = 0;
  // An unnamed file vanishes with the process, however it ends, and no
  // name the server lists can ever meet it.
  errno = EOPNOTSUPP;  // what a kernel without O_TMPFILE says
  int fd = fallbacksOnly()
               ? -1
               : ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, newFileMode);
  if (fd >= 0) {
    fd_.reset(fd);
    return Status();
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return systemError("create a temporary file in", folder.path().empty() ? "." : folder.path(),
                       errno);
  }
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (Status st = newTemporaryName(&tempName_); !st.ok()) {
      tempName_.clear();
      return st;
    }
    fd = ::openat(folder.fd(), tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  newFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    Status st = systemError("open", folder.pathOf(tempName_), errno);
    tempName_.clear();  // not ours: nothing to remove later
    return st;
  }
  fd_.reset(fd);
  return Status();
}

Status FileTransaction::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", folder_->pathOf(name_), errno);
    data += n;
    size -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  if (kind_ == Kind::Replace) syncBehind_.wrote(fd_.get(), size_);
  return Status();
}

namespace {

// What every move needs before anything is claimed: the folders share a
// file system, so the final rename works, and the name fits in `to`.
Status checkRenameWorks(const Folder& from, const Folder& to, const std::string& toName) {
  if (!sameMount(from.fd(), to.fd())) {
    return Status::error("the sent folder " + to.path() +
                         " is not on the outbox's file system; nothing sent");
  }
  return checkNameFits(to, toName, "in the sent folder");
}

bool sameTimes(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

namespace {

void (*g_beforeClaimOpen)() = nullptr;

// A file not claimed for a reason that is no failure; the message tells
// which.
Status notClaimed(std::string message) {
  return Status::error(std::move(message), Status::Code::Elsewhere);
}

}  // namespace

Status FileTransaction::claimForMove(const Folder& from, const std::string& name, const Folder& to,
                                     const std::string& toName,
                                     const std::vector<OwnFile>& ownFiles) {
  if (Status st = startMove(from, name, to, toName); !st.ok()) return st;
  const std::string path = from.pathOf(name);
  const std::string gone = path + " left the outbox before it was claimed";
  std::string claim;
  if (Status st = newClaimName(name, &claim); !st.ok()) return st;
  if (Status st = checkNameFits(from, claim, "it is claimed under"); !st.ok()) return st;
  // Refused files are not even opened, let alone renamed.
  struct stat seen {};
  bool missing = false;
  bool viaLink = false;
  if (Status st = inspectEntry(from, name, path, &seen, &missing, &viaLink); !st.ok()) {
    return missing ? notClaimed(gone) : st;
  }
  if (const OwnFile* own = findOwnFile(ownFiles, seen)) {
    return Status::error(path + " is " + own->what + "; not sent");
  }
  // A lock follows the file, not its name: taken before the rename, it
  // never lets another run find this claim unlocked.
  if (Status st = openAndLock(name, path, seen, viaLink); !st.ok()) return st;
  // From here on the file is ours: a producer's next version under the
  // name is a new file that waits for the next run.
  if (::renameat(from.fd(), name.c_str(), from.fd(), claim.c_str()) != 0) {
    if (errno == ENOENT) return notClaimed(gone);
    return systemError("rename", path, errno);
  }
  claim_ = claim;
  return takeClaim(claim);
}

Status FileTransaction::resumeClaim(const Folder& from, const std::string& claim,
                                    const std::string& name, const Folder& to,
                                    const std::string& toName, const std::vector<OwnFile>& ownFiles) {
  if (Status st = startMove(from, name, to, toName); !st.ok()) return st;
  const std::string path = from.pathOf(name);
  struct stat seen {};
  bool missing = false;
  bool viaLink = false;
  if (Status st = inspectEntry(from, claim, path, &seen, &missing, &viaLink); !st.ok()) {
    return missing ? notClaimed(path + " was taken by another run") : st;
  }
  if (const OwnFile* own = findOwnFile(ownFiles, seen)) {
    return Status::error(path + " is " + own->what + "; not sent");
  }
  if (Status st = openAndLock(claim, path, seen, viaLink); !st.ok()) return st;
  claim_ = claim;
  return takeClaim(claim);
}

// Opens the outbox entry for reading and locks it for the claim. The entry
// was checked by its name, and a producer may have put another file under
// that name since: only the file that was checked is taken. A link is not
// followed where the checked entry was none, so the open itself cannot
// reach a file the checks never saw.
Status FileTransaction::openAndLock(const std::string& entry, const std::string& path,
                                    const struct stat& checked, bool viaLink) {
  if (g_beforeClaimOpen != nullptr) g_beforeClaimOpen();
  const std::string replaced = path + " was replaced while it was claimed; it waits for the next run";
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(folder_->fd(), entry.c_str(), flags));
  if (!fd.isOpen()) {
    if (errno == ENOENT) {
      return notClaimed(path + " left the outbox before it was claimed");
    }
    if (errno == ELOOP && !viaLink) return notClaimed(replaced);
    return systemError("open", path, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return systemError("stat", path, errno);
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
    return notClaimed(replaced);
  }
  if (lockForClaim(&fd) == ClaimLock::Held) {
    return notClaimed(path + " is locked by another process; it waits for the next run");
  }
  fd_ = std::move(fd);
  return Status();
}

// Checks that the claim is the file locked, and takes its identity; the
// rename that claimed it changed its change time, so that is taken only
// now. A claim that is another file (the name was replaced between the
// open and the rename) goes back under its name.
Status FileTransaction::takeClaim(const std::string& claim) {
  const std::string path = folder_->pathOf(name_);
  struct stat entry {};
  if (::fstatat(folder_->fd(), claim.c_str(), &entry, 0) != 0) {
    // Another run sent it or put it back between our look and our lock.
    if (errno == ENOENT) return notClaimed(path + " was taken by another run");
    return systemError("stat", path, errno);
  }
  if (::fstat(fd_.get(), &claimed_) != 0) return systemError("stat", path, errno);
  if (claimed_.st_dev != entry.st_dev || claimed_.st_ino != entry.st_ino) {
    return notClaimed(
                      path + " was replaced while it was claimed; it waits for the next run");
  }
  if (!S_ISREG(claimed_.st_mode)) return Status::error(path + " changed while it was opened");
  ::fcntl(fd_.get(), F_SETFL, 0);
  size_ = static_cast<uint64_t>(claimed_.st_size);
  return Status();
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
  return checkRenameWorks(from, to, toName);
}

void setBeforeClaimOpenForTesting(void (*hook)()) { g_beforeClaimOpen = hook; }

Status previewMove(const Folder& from, const std::string& entry, const std::string& name,
                   const Folder& to, const std::string& toName,
                   const std::vector<OwnFile>& ownFiles, uint64_t* size) {
  if (Status st = checkRenameWorks(from, to, toName); !st.ok()) return st;
  const std::string path = from.pathOf(name);
  if (entry == name) {
    std::string claim;
    if (Status st = newClaimName(name, &claim); !st.ok()) return st;
    if (Status st = checkNameFits(from, claim, "it is claimed under"); !st.ok()) return st;
  }
  struct stat seen {};
  if (Status st = inspectEntry(from, entry, path, &seen); !st.ok()) return st;
  if (const OwnFile* own = findOwnFile(ownFiles, seen)) {
    return Status::error(path + " is " + own->what + "; not sent");
  }
  // Opened as a send would open it, so that a file ferry may not read
  // shows here too.
  UniqueFd fd(::openat(from.fd(), entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.isOpen()) return systemError("open", path, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return systemError("stat", path, errno);
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino || !S_ISREG(opened.st_mode)) {
    return Status::error(path + " changed while it was opened");
  }
  *size = static_cast<uint64_t>(opened.st_size);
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
  if (exists && S_ISREG(old.st_mode) && ::fchmod(fd_.get(), old.st_mode & 0777) != 0) {
    return systemError("chmod", path, errno);
  }
  if (int err = syncBehind_.finish(); err != 0) return systemError("sync", path, err);
  // fsync, not fdatasync: the permissions just set must survive too.
  if (::fsync(fd_.get()) != 0) return systemError("sync", path, errno);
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
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  int rc = ::linkat(AT_FDCWD, self.c_str(), folder_->fd(), name.c_str(), AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT) rc = ::linkat(fd_.get(), "", folder_->fd(), name.c_str(), AT_EMPTY_PATH);
  return rc;
}

// A temporary name beside the target, to be renamed over it.
Status FileTransaction::linkTemporary() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name;
    if (Status st = newTemporaryName(&name); !st.ok()) return st;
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
  if (::fstat(fd_.get(), &now) != 0) return systemError("stat", path, errno);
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
  if (::fstat(fd_.get(), &now) == 0 && !sameContent(now)) {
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
  syncBehind_.cancel();
  // The claim goes back while still locked, so no other run meets it
  // unlocked under its claim name.
  if (kind_ == Kind::Move) putBack();
  fd_.reset();
  if (!tempName_.empty()) {
    ::unlinkat(folder_->fd(), tempName_.c_str(), 0);
    tempName_.clear();
  }
  kind_ = Kind::None;
}

Status replaceWholeFile(const std::string& path, std::string_view text, mode_t newFileMode) {
  Folder folder;
  if (Status st = openFolder(dirName(path), &folder); !st.ok()) return st;
  return replaceWholeFile(folder, baseName(path), text, newFileMode);
}

Status replaceWholeFile(const Folder& folder, const std::string& name, std::string_view text,
                        mode_t newFileMode) {
  FileTransaction file;
  if (Status st = file.beginReplace(folder, name, newFileMode); !st.ok()) return st;
  if (Status st = file.write(text.data(), text.size()); !st.ok()) return st;
  return file.commit();
}
