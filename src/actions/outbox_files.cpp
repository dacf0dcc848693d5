#include "actions/outbox_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "files/own_files.h"
#include "text/shown_name.h"

namespace {

// Whether the claim is a dead run's leftover: a living run holds its claims
// locked, and the kernel drops the lock when its holder dies, also by
// SIGKILL. *lock then holds it, so that it goes back before any other run
// can take it. Only a claim that cannot be locked at all counts as left
// over unlocked, as claims did before they were locked. A dangling link is
// a leftover too: it goes back and is refused with its reason.
bool isLeftover(const Folder& outbox, const std::string& claim, UniqueFd* lock) {
  struct stat entry {};
  if (::fstatat(outbox.fd(), claim.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;  // gone meanwhile
  }
  if (::fstatat(outbox.fd(), claim.c_str(), &entry, 0) != 0) {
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
  return ::fstat(lock->get(), &locked) == 0 &&
         ::fstatat(outbox.fd(), claim.c_str(), &entry, 0) == 0 && entry.st_dev == locked.st_dev &&
         entry.st_ino == locked.st_ino;
}

// Whether the claim and the name are one file: a put-back by link that was
// killed between the link and the removal of the claim.
bool isSameEntry(const Folder& outbox, const std::string& claim, const std::string& name) {
  struct stat a {};
  struct stat b {};
  return ::fstatat(outbox.fd(), claim.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(outbox.fd(), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Status listOutbox(const Folder& outbox, std::vector<std::string>* names,
                  std::vector<std::string>* claims) {
  std::vector<FolderEntry> entries;
  if (Status st = listFolder(outbox, &entries); !st.ok()) return st;
  for (FolderEntry& entry : entries) {
    if (entry.isFolder) continue;
    std::string original;
    (isClaimName(entry.name, &original) ? claims : names)->push_back(std::move(entry.name));
  }
  std::sort(names->begin(), names->end());
  return Status();
}

std::vector<Pending> recoverClaims(Log& log, const Folder& outbox,
                                   const std::vector<std::string>& claims,
                                   std::vector<std::string> names) {
  struct Leftover {
    std::string claim;
    std::string name;
    timespec claimed{};  // the claiming rename set the change time
    UniqueFd lock;       // held until the claim went back
  };
  std::vector<Leftover> leftovers;
  for (const std::string& claim : claims) {
    UniqueFd lock;
    if (!isLeftover(outbox, claim, &lock)) continue;
    Leftover left{claim, "", claimTimeOf(outbox, claim), std::move(lock)};
    isClaimName(claim, &left.name);
    leftovers.push_back(std::move(left));
  }
  std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
    if (a.claimed.tv_sec != b.claimed.tv_sec) return a.claimed.tv_sec < b.claimed.tv_sec;
    if (a.claimed.tv_nsec != b.claimed.tv_nsec) return a.claimed.tv_nsec < b.claimed.tv_nsec;
    return a.claim < b.claim;
  });
  std::vector<Pending> files;
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const Leftover& left = leftovers[i];
    bool newest = true;
    for (size_t j = i + 1; j < leftovers.size(); ++j) {
      newest = newest && leftovers[j].name != left.name;
    }
    bool restored = false;
    // Half put back: the name already is the file, and sending the claim
    // as well would send it twice.
    if (isSameEntry(outbox, left.claim, left.name)) {
      if (::unlinkat(outbox.fd(), left.claim.c_str(), 0) != 0) {
        log.error("Failed to upload " + shownName(left.name) + ": " +
                  withNamesShown(systemError("remove", outbox.pathOf(left.claim), errno).message(),
                                 {outbox.pathOf(left.name), left.name}));
      }
      restored = true;
    } else if (newest) {
      if (Status st = restoreClaim(outbox, left.claim, left.name, &restored); !st.ok()) {
        log.error("Failed to upload " + shownName(left.name) + ": " +
                  withNamesShown(st.message(), {outbox.pathOf(left.name), left.name}));
        continue;
      }
    }
    if (restored) {
      if (std::find(names.begin(), names.end(), left.name) == names.end()) {
        names.push_back(left.name);
      }
    } else {
      files.push_back(Pending{left.name, left.claim});
    }
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) files.push_back(Pending{std::move(name), ""});
  return files;
}
