#include "files/claimed_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/file_system.h"
#include "files/move_checks.h"
#include "files/read_lease.h"
#include "system/lease_signal.h"

namespace {

// What every move needs before anything is claimed: the folders share a
// file system, so the final rename works, and the name fits in `to`.
Status checkRenameWorks(const MoveRoute& route, const std::string& toName) {
  if (!route.renameWorks.ok()) return route.renameWorks;
  return checkNameFits(route.toNameMax, toName, "in the sent folder");
}

bool sameTimes(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void (*g_beforeClaimOpen)() = nullptr;

// Where a lock needs the file open for writing (NFS), the claim's own
// descriptor would keep any read lease from being had.
LeaseTaken lockedForWriting(std::string* why) {
  *why = "its file system locks a file only through a descriptor open for writing";
  return LeaseTaken::Unusable;
}

// A file not claimed for a reason that is no failure; the message tells
// which.
Status notClaimed(std::string message) {
  return Status::error(std::move(message), Status::Code::Elsewhere);
}

}  // namespace

Status ClaimedMove::claimForMove(const Folder& from, const std::string& name, const Folder& to,
                                 const std::string& toName, const std::vector<OwnFile>& ownFiles) {
  return claimForMove(routeBetween(from, to), name, toName, ownFiles);
}

Status ClaimedMove::resumeClaim(const Folder& from, const std::string& claim,
                                const std::string& name, const Folder& to,
                                const std::string& toName, const std::vector<OwnFile>& ownFiles) {
  return resumeClaim(routeBetween(from, to), claim, name, toName, ownFiles);
}

Status ClaimedMove::claimForMove(const MoveRoute& route, const std::string& name,
                                 const std::string& toName, const std::vector<OwnFile>& ownFiles) {
  if (Status st = start(route, name, toName); !st.ok()) return st;
  const Folder& from = *route.from;
  const std::string path = from.pathOf(name);
  const std::string gone = path + " left the outbox before it was claimed";
  std::string claim;
  if (Status st = newClaimName(name, &claim); !st.ok()) return st;
  if (Status st = checkNameFits(route.fromNameMax, claim, "it is claimed under"); !st.ok()) {
    return st;
  }
  // Refused files are not even opened, let alone renamed.
  struct stat seen {};
  bool missing = false;
  bool viaLink = false;
  if (Status st = inspectEntry(from, name, path, &seen, &missing, &viaLink); !st.ok()) {
    return missing ? notClaimed(gone) : st;
  }
  if (const OwnFile* own = findOwnFile(ownFiles, seen)) {
    return localIoError(path + " is " + own->what + "; not sent");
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

Status ClaimedMove::resumeClaim(const MoveRoute& route, const std::string& claim,
                                const std::string& name, const std::string& toName,
                                const std::vector<OwnFile>& ownFiles) {
  if (Status st = start(route, name, toName); !st.ok()) return st;
  const Folder& from = *route.from;
  const std::string path = from.pathOf(name);
  struct stat seen {};
  bool missing = false;
  bool viaLink = false;
  if (Status st = inspectEntry(from, claim, path, &seen, &missing, &viaLink); !st.ok()) {
    return missing ? notClaimed(path + " was taken by another run") : st;
  }
  if (const OwnFile* own = findOwnFile(ownFiles, seen)) {
    return localIoError(path + " is " + own->what + "; not sent");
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
Status ClaimedMove::openAndLock(const std::string& entry, const std::string& path,
                                const struct stat& checked, bool viaLink) {
  if (g_beforeClaimOpen != nullptr) g_beforeClaimOpen();
  const std::string replaced =
      path + " was replaced while it was claimed; it waits for the next run";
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
  if (idOf(opened) != idOf(checked)) return notClaimed(replaced);
  const int readOnly = fd.get();
  if (lockForClaim(&fd) == ClaimLock::Held) {
    lockedByAnother_ = true;
    return notClaimed(path + " is locked by another process; it waits for the next run");
  }
  // Counted before the lease is taken, so that a break right after it is
  // seen.
  breaksSeen_ = leaseBreaksSignalled();
  // A file on the outbox's own device needs no look of its own at its
  // file system.
  const bool onFolderFs = folderFsKnown_ && opened.st_dev == folderDevice_;
  switch (readOnly != fd.get() ? lockedForWriting(&leaseUnusable_)
          : onFolderFs         ? takeReadLease(fd.get(), folderFsType_, &leaseUnusable_)
                               : takeReadLease(fd.get(), &leaseUnusable_)) {
    case LeaseTaken::OpenForWriting:
      openForWriting_ = true;
      return notClaimed(path +
                        " is open for writing by another process; it waits for the next run");
    case LeaseTaken::Held:
      leased_ = true;
      break;
    case LeaseTaken::Unusable:
      break;
  }
  fd_ = std::move(fd);
  claimed_ = opened;
  return Status();
}

// Checks that the claim is the file locked, and takes its identity; the
// rename that claimed it changed its change time, so that is taken only
// now. A look at the claim's name tells both: when it is the file opened,
// it is that file's inode as it is now. A claim that is another file (the
// name was replaced between the open and the rename) goes back under its
// name.
Status ClaimedMove::takeClaim(const std::string& claim) {
  const std::string path = folder_->pathOf(name_);
  struct stat entry {};
  if (::fstatat(folder_->fd(), claim.c_str(), &entry, 0) != 0) {
    // Another run sent it or put it back between our look and our lock.
    if (errno == ENOENT) return notClaimed(path + " was taken by another run");
    return systemError("stat", path, errno);
  }
  if (idOf(entry) != idOf(claimed_)) {
    return notClaimed(path + " was replaced while it was claimed; it waits for the next run");
  }
  claimed_ = entry;
  if (!S_ISREG(claimed_.st_mode)) return localIoError(path + " changed while it was opened");
  ::fcntl(fd_.get(), F_SETFL, 0);
  size_ = static_cast<uint64_t>(claimed_.st_size);
  return Status();
}

Status ClaimedMove::start(const MoveRoute& route, const std::string& name,
                          const std::string& toName) {
  abandon();
  lockedByAnother_ = false;
  openForWriting_ = false;
  folder_ = route.from;
  to_ = route.to;
  folderFsKnown_ = route.fromFsKnown;
  folderDevice_ = route.fromDevice;
  folderFsType_ = route.fromFsType;
  name_ = name;
  toName_ = toName;
  leased_ = false;
  writerCame_ = false;
  leaseUnusable_.clear();
  return checkRenameWorks(route, toName);
}

void setBeforeClaimOpenForTesting(void (*hook)()) { g_beforeClaimOpen = hook; }

Status previewMove(const Folder& from, const std::string& entry, const std::string& name,
                   const Folder& to, const std::string& toName,
                   const std::vector<OwnFile>& ownFiles, uint64_t* size) {
  return previewMove(routeBetween(from, to), entry, name, toName, ownFiles, size);
}

Status previewMove(const MoveRoute& route, const std::string& entry, const std::string& name,
                   const std::string& toName, const std::vector<OwnFile>& ownFiles, uint64_t* size,
                   bool* openForWriting) {
  if (Status st = checkRenameWorks(route, toName); !st.ok()) return st;
  const Folder& from = *route.from;
  const std::string path = from.pathOf(name);
  if (entry == name) {
    std::string claim;
    if (Status st = newClaimName(name, &claim); !st.ok()) return st;
    if (Status st = checkNameFits(route.fromNameMax, claim, "it is claimed under"); !st.ok()) {
      return st;
    }
  }
  struct stat seen {};
  if (Status st = inspectEntry(from, entry, path, &seen); !st.ok()) return st;
  if (const OwnFile* own = findOwnFile(ownFiles, seen)) {
    return localIoError(path + " is " + own->what + "; not sent");
  }
  // Opened as a send would open it, so that a file ferry may not read
  // shows here too.
  UniqueFd fd(::openat(from.fd(), entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.isOpen()) return systemError("open", path, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return systemError("stat", path, errno);
  if (idOf(opened) != idOf(seen) || !S_ISREG(opened.st_mode)) {
    return localIoError(path + " changed while it was opened");
  }
  *size = static_cast<uint64_t>(opened.st_size);
  // The lease a claim would take, let go at once: only its answer counts.
  std::string unusable;
  const LeaseTaken lease = takeReadLease(fd.get(), &unusable);
  if (lease == LeaseTaken::Held) releaseLease(fd.get());
  if (lease == LeaseTaken::OpenForWriting) {
    if (openForWriting != nullptr) *openForWriting = true;
    return notClaimed(path + " is open for writing by another process; it waits for the next run");
  }
  return Status();
}

Status ClaimedMove::commit() {
  // Without a claim nothing was read from the outbox, so nothing was sent.
  Status st = claim_.empty() ? localIoError("nothing claimed to move") : moveClaim();
  abandon();
  return st;
}

Status ClaimedMove::moveClaim() {
  const std::string path = folder_->pathOf(name_);
  const std::string changed = path + " changed while it was sent; it stays for the next run";
  // What the server got is what was read only if nobody wrote to the file
  // meanwhile; otherwise it goes back to the outbox and is sent again. The
  // look at the claim's name, once it is the file read, is the file as it
  // is now.
  struct stat now {};
  const bool same = ::fstatat(folder_->fd(), claim_.c_str(), &now, 0) == 0 &&
                    idOf(now) == idOf(claimed_) && sameContent(now) &&
                    sameTimes(now.st_ctim, claimed_.st_ctim);
  if (!same || writerCame()) return localIoError(changed);
  if (::renameat(folder_->fd(), claim_.c_str(), to_->fd(), toName_.c_str()) != 0) {
    return systemError("rename", path, to_->pathOf(toName_), errno);
  }
  // A writer that had the file open may have written between the look
  // above and the rename; the rename itself set the change time. Under a
  // lease still unbroken nobody could have: a writer's open or truncate
  // breaks it and then waits for it, so only a look without one is needed.
  if (writerCame() || (!leased_ && ::fstat(fd_.get(), &now) == 0 && !sameContent(now))) {
    if (::renameat2(to_->fd(), toName_.c_str(), folder_->fd(), claim_.c_str(), RENAME_NOREPLACE) ==
        0) {
      return localIoError(changed);
    }
    claim_.clear();
    return localIoError(path + " changed while it moved into " + to_->pathOf(toName_));
  }
  claim_.clear();
  return Status();
}

bool ClaimedMove::writerCame() {
  if (!leased_ || writerCame_) return writerCame_;
  // The signal's handler only counts breaks, of any lease: the file's own
  // is looked at once the count moved.
  const unsigned breaks = leaseBreaksSignalled();
  if (breaks == breaksSeen_) return false;
  breaksSeen_ = breaks;
  writerCame_ = leaseBroken(fd_.get());
  return writerCame_;
}

void ClaimedMove::letWriterGo() {
  if (!leased_ || !fd_.isOpen()) return;
  releaseLease(fd_.get());
  leased_ = false;
}

bool ClaimedMove::sameContent(const struct stat& now) const {
  return now.st_size == claimed_.st_size && sameTimes(now.st_mtim, claimed_.st_mtim);
}

// An unfinished claim goes back under its name, unless a newer file took
// that name meanwhile: then the next run sends it first. Where it cannot go
// back, it stays as it is: the next run finds it.
void ClaimedMove::abandon() {
  if (!claim_.empty()) {
    bool restored = false;
    (void)restoreClaim(*folder_, claim_, name_, &restored);
    claim_.clear();
  }
  fd_.reset();
}
