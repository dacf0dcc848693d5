/*
 * Makes and recognises the names of temporaries and claims, and decides what may be done with
 * those found in a folder. Both forms carry random hex digits, and a name must match its form in
 * full before it is taken for one. A claim also carries the entry's first name, which isClaimName
 * gives back for restoreClaim to use. isLeftoverClaim relies on lockForClaim to tell a claim in
 * use from one left behind. Separately, ownFilesByIdentity builds the list that findOwnFile
 * searches, so files are matched by identity and not by path.
 */
#include "files/own_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/escape.h"
#include "files/file_system.h"
#include "system/random_bytes.h"

namespace {

const char kTemporaryPrefix[] = ".ferry-";
const char kTemporarySuffix[] = ".tmp";
const char kClaimPrefix[] = ".ferry-claim-";
// sizeof counts the closing NUL, so the prefix is 13 characters, not 14.
constexpr size_t kClaimPrefixSize = sizeof kClaimPrefix - 1;
constexpr size_t kRandomDigits = 16;

// kRandomDigits random lower-case hex digits, for names no other process
// guesses.
Status randomHex(std::string* out) {
  unsigned char random[kRandomDigits / 2];
  if (Status st = randomBytes(random, sizeof random); !st.ok()) return st;
  out->clear();
  escape::appendHex(*out, random, sizeof random);
  return Status();
}

// The caller must have checked that s holds start + count characters; nothing here tests the
// bounds.
bool isLowerHex(const std::string& s, size_t start, size_t count) {
  for (size_t i = start; i < start + count; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Status newTemporaryName(std::string* out) {
  std::string hex;
  if (Status st = randomHex(&hex); !st.ok()) return st;
  *out = kTemporaryPrefix + hex + kTemporarySuffix;
  return Status();
}

bool isTemporaryName(const std::string& name) {
  static const std::string kPrefix = kTemporaryPrefix;
  static const std::string kSuffix = kTemporarySuffix;
  // The exact length, 7 + 16 + 4 = 27, comes first and keeps the later comparisons in range. A
  // claim name never passes, because the "l" of "claim" is no hex digit.
  if (name.size() != kPrefix.size() + kRandomDigits + kSuffix.size()) return false;
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  if (name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
  return isLowerHex(name, kPrefix.size(), kRandomDigits);
}

void removeLeftoverTemporaries(const Folder& folder) {
  std::vector<FolderEntry> entries;
  // What cannot be listed keeps its leftovers, as harmless as before: only
  // their names are ferry's.
  (void)listFolder(folder, &entries);
  for (const FolderEntry& entry : entries) {
    if (entry.isFolder || !isTemporaryName(entry.name)) continue;
    struct stat st {};
    if (::fstatat(folder.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      ::unlinkat(folder.fd(), entry.name.c_str(), 0);
    }
  }
  for (const FolderEntry& entry : entries) {
    Folder sub;
    // A link is not followed here, so the recursion stays inside the tree. Each level keeps its
    // folder open until the levels below are done.
    if (entry.isFolder && openChildFolder(folder, entry.name, &sub).ok()) {
      removeLeftoverTemporaries(sub);
    }
  }
}

// True means the claim is there for the taking, but *lock holds a lock only when one could be had:
// a dangling link, a target that is no regular file, or a refused open or lock also gives true.
// *lock can be left open on a false answer too.
bool isLeftoverClaim(const Folder& outbox, const std::string& claim, UniqueFd* lock) {
  struct stat entry {};
  if (::fstatat(outbox.fd(), claim.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;  // gone meanwhile
  }
  if (::fstatat(outbox.fd(), claim.c_str(), &entry, 0) != 0) {
    // The target cannot be reached: a claim still present is a dangling link and counts as left
    // over, one that has vanished does not.
    return ::fstatat(outbox.fd(), claim.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!S_ISREG(entry.st_mode)) return true;  // refused when it is sent
  lock->reset(::openat(outbox.fd(), claim.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!lock->isOpen()) return errno != ENOENT;
  switch (lockForClaim(lock)) {
    case ClaimLock::Held:
      return false;
    case ClaimLock::Unavailable:
      return true;
    case ClaimLock::Taken:
      break;
  }
  // The claim may have moved on between the look and the lock.
  struct stat locked {};
  // The claim is looked up again following links, as the open did; if the name now leads to
  // another file, the lock is on the wrong one.
  return ::fstat(lock->get(), &locked) == 0 &&
         ::fstatat(outbox.fd(), claim.c_str(), &entry, 0) == 0 && idOf(entry) == idOf(locked);
}

// True for two hard links to one file, which is what restoreClaim leaves when its linkat works and
// its unlinkat fails. A symbolic link and its target differ, since neither name is followed.
bool isSameEntry(const Folder& outbox, const std::string& claim, const std::string& name) {
  struct stat a {};
  struct stat b {};
  return ::fstatat(outbox.fd(), claim.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(outbox.fd(), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && idOf(a) == idOf(b);
}

bool removeName(const Folder& folder, const std::string& name) {
  return ::unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

Status newClaimName(const std::string& name, std::string* out) {
  std::string hex;
  if (Status st = randomHex(&hex); !st.ok()) return st;
  *out = kClaimPrefix + hex + "-" + name;
  return Status();
}

bool isClaimName(const std::string& entry, std::string* name) {
  // The head is 13 + 16 + 1 = 30 bytes, and newClaimName makes a name longer by as much.
  // ".ferry-claim-0123456789abcdef-a.txt" yields "a.txt"; an entry of just the head has no name to
  // give back and is refused.
  const size_t head = kClaimPrefixSize + kRandomDigits + 1;
  if (entry.size() <= head || entry.compare(0, kClaimPrefixSize, kClaimPrefix) != 0) return false;
  if (!isLowerHex(entry, kClaimPrefixSize, kRandomDigits)) return false;
  if (entry[head - 1] != '-') return false;
  *name = entry.substr(head);
  return true;
}

timespec claimTimeOf(const Folder& folder, const std::string& claim) {
  struct stat st {};
  // A claim that cannot be looked at gets time zero, which compares as older than any real one.
  if (::fstatat(folder.fd(), claim.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return timespec{};
  return st.st_ctim;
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
    // The new name is made before the old one goes, so the file is never without a name. If the
    // removal then fails, *restored is already true although an error is returned.
    if (::linkat(dir, claim.c_str(), dir, name.c_str(), 0) == 0) {
      *restored = true;
      if (::unlinkat(dir, claim.c_str(), 0) != 0) {
        return systemError("remove", folder.pathOf(claim), errno);
      }
      return Status();
    }
    err = errno;
  }
  // This is success with *restored still false, so the caller must look at both.
  if (err == EEXIST) return Status();  // a newer file has the name: the claim waits
  return systemError("rename", folder.pathOf(claim), folder.pathOf(name), err);
}

ClaimLock lockForClaim(UniqueFd* fd) {
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return ClaimLock::Taken;
  if (errno == EWOULDBLOCK) return ClaimLock::Held;
  // Whatever else refuses the lock (EBADF or ENOLCK on NFS, EOPNOTSUPP,
  // ENOSYS, EINVAL elsewhere) means it cannot be had this way.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return ClaimLock::Unavailable;
  // Opening through /proc reaches the same file even if its name has changed since. It gives a new
  // open file description with write access, which NFS needs for an exclusive lock; on success it
  // replaces the caller's descriptor, because closing it would drop the lock.
  const std::string self = "/proc/self/fd/" + std::to_string(fd->get());
  UniqueFd writable(::open(self.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!writable.isOpen()) return ClaimLock::Unavailable;
  if (::flock(writable.get(), LOCK_EX | LOCK_NB) == 0) {
    *fd = std::move(writable);
    return ClaimLock::Taken;
  }
  return errno == EWOULDBLOCK ? ClaimLock::Held : ClaimLock::Unavailable;
}

std::vector<OwnFile> ownFilesByIdentity(const std::vector<std::string>& paths,
                                        const std::string& logDir) {
  std::vector<OwnFile> own;
  for (const std::string& path : paths) {
    struct stat st {};
    // stat follows links, so the file behind a path is what gets listed; a path that cannot be
    // looked at is skipped. These come before the log folder's files, so findOwnFile gives their
    // more exact description when a file is in both.
    if (::stat(path.c_str(), &st) == 0) {
      own.push_back(OwnFile{idOf(st), "ferry's own file " + path});
    }
  }
  Folder logs;
  std::vector<FolderEntry> entries;
  if (!openFolder(logDir.empty() ? "." : logDir, &logs).ok()) return own;
  // A log folder read only in part still keeps those files back.
  (void)listFolder(logs, &entries);
  const std::string what = "a file in the log folder " + (logDir.empty() ? "." : logDir);
  for (const FolderEntry& entry : entries) {
    struct stat st {};
    if (!entry.isFolder &&
        ::fstatat(logs.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      own.push_back(OwnFile{idOf(st), what});
    }
  }
  return own;
}

const OwnFile* findOwnFile(const std::vector<OwnFile>& own, const struct stat& st) {
  const FileId id = idOf(st);
  for (const OwnFile& file : own) {
    if (file.id == id) return &file;
  }
  return nullptr;
}
