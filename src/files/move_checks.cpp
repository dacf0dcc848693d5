/*
 * Works out before a move whether it can succeed and whether the entry may be sent, asking the
 * kernel through folders already open. routeBetween collects the answers that hold for a whole
 * batch, so that the checkNameFits overload taking a number can test names against the stored
 * limits. inspectEntry looks at one entry at a time and opens nothing.
 */
#include "files/move_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

bool sameMount(int a, int b) {
  struct statx sa {};
  struct statx sb {};
  const unsigned mask = STATX_INO | STATX_MNT_ID;
  if (::statx(a, "", AT_EMPTY_PATH, mask, &sa) != 0 ||
      ::statx(b, "", AT_EMPTY_PATH, mask, &sb) != 0) {
    return true;  // unknown: the move itself will tell
  }
  if (sa.stx_dev_major != sb.stx_dev_major || sa.stx_dev_minor != sb.stx_dev_minor) return false;
  // The mount id counts only where the kernel filled it in for both; a kernel that does not know
  // the field leaves its bit out of stx_mask, and equal devices must then do.
  if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) return sa.stx_mnt_id == sb.stx_mnt_id;
  return true;
}

long nameMaxOf(const Folder& folder) { return ::fpathconf(folder.fd(), _PC_NAME_MAX); }

Status checkNameFits(const Folder& folder, const std::string& name, const std::string& where) {
  return checkNameFits(nameMaxOf(folder), name, where);
}

Status checkNameFits(long nameMax, const std::string& name, const std::string& where) {
  // A limit of 0 or below, such as fpathconf's -1, lets every name pass. Sizes are in bytes: under
  // a limit of 255, 255 pass and 256 fail.
  if (nameMax > 0 && name.size() > static_cast<size_t>(nameMax)) {
    return localIoError("the name " + where + " would be " + std::to_string(name.size()) +
                        " bytes long, over its limit of " + std::to_string(nameMax) +
                        "; nothing sent");
  }
  return Status();
}

MoveRoute routeBetween(const Folder& from, const Folder& to) {
  MoveRoute route;
  // The route points at the caller's Folder objects, so both must outlive it.
  route.from = &from;
  route.to = &to;
  if (!sameMount(from.fd(), to.fd())) {
    route.renameWorks = localIoError("the sent folder " + to.path() +
                                     " is not on the outbox's file system; nothing sent");
  }
  route.fromNameMax = nameMaxOf(from);
  route.toNameMax = nameMaxOf(to);
  struct stat folder {};
  struct statfs fs {};
  if (::fstat(from.fd(), &folder) == 0 && ::fstatfs(from.fd(), &fs) == 0) {
    route.fromFsKnown = true;
    route.fromDevice = folder.st_dev;
    route.fromFsType = static_cast<long>(fs.f_type);
  }
  return route;
}

Status inspectEntry(const Folder& folder, const std::string& entry, const std::string& path,
                    struct stat* target, bool* missing, bool* isLink) {
  struct stat own {};
  if (::fstatat(folder.fd(), entry.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    // Set only when the entry itself cannot be looked at: a link whose target is gone fails
    // further down and leaves *missing as the caller had it.
    if (missing != nullptr) *missing = errno == ENOENT;
    return systemError("stat", path, errno);
  }
  *target = own;
  if (isLink != nullptr) *isLink = S_ISLNK(own.st_mode);
  if (S_ISLNK(own.st_mode)) {
    if (::fstatat(folder.fd(), entry.c_str(), target, 0) != 0) {
      return systemError("stat", path, errno);
    }
    if (target->st_uid != own.st_uid) {
      return localIoError(path + " is a symbolic link to a file of another owner; not sent");
    }
  }
  if (S_ISDIR(target->st_mode)) return systemError("read", path, EISDIR);
  if (!S_ISREG(target->st_mode)) return localIoError("read " + path + ": not a regular file");
  return Status();
}
