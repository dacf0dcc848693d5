#include "files/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "files/file_owners.h"
#include "files/own_files.h"

Status FileReplacement::beginReplace(const Folder& folder, const std::string& name,
                                     mode_t newFileMode) {
  abandon();
  folder_ = &folder;
  name_ = name;
  size_ = 0;
  exists_ = false;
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
  const std::string folderShown = folder.path().empty() ? "." : folder.path();
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    const int err = errno;
    return noted(systemError("create a temporary file in", folderShown, err),
                 ownerNote(folder.fd(), ".", folderShown, err));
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
    const int err = errno;
    Status st = noted(systemError("open", folder.pathOf(tempName_), err),
                      ownerNote(folder.fd(), ".", folderShown, err));
    tempName_.clear();  // not ours: nothing to remove later
    return st;
  }
  fd_.reset(fd);
  return Status();
}

Status FileReplacement::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", folder_->pathOf(name_), errno);
    data += n;
    size -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  syncBehind_.wrote(fd_.get(), size_);
  return Status();
}

Status FileReplacement::commit() {
  // Without a begun replacement there is no content: the name keeps its own.
  Status st = fd_.isOpen() ? settle(false) : localIoError("no replacement begun");
  if (st.ok()) st = syncContent();
  if (st.ok()) st = putUnderName();
  // The name must survive a power cut before the caller acts on it.
  if (st.ok()) st = folder_->sync();
  abandon();
  return st;
}

Status FileReplacement::settle(bool startWriteback) {
  if (!fd_.isOpen()) return localIoError("no replacement begun");
  // Only the permission bits of a regular file pass on: never setuid or
  // setgid bits, and never a link's target's mode.
  struct stat old {};
  exists_ = ::fstatat(folder_->fd(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists_ && S_ISREG(old.st_mode) && ::fchmod(fd_.get(), old.st_mode & 0777) != 0) {
    return systemError("chmod", folder_->pathOf(name_), errno);
  }
  if (int err = syncBehind_.finish(); err != 0) {
    return systemError("sync", folder_->pathOf(name_), err);
  }
  // Only a hint: the flush that follows reports what the disk did.
  if (startWriteback) static_cast<void>(::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
  return Status();
}

Status FileReplacement::syncContent() {
  // fsync, not fdatasync: the permissions just set must survive too.
  if (::fsync(fd_.get()) != 0) return systemError("sync", folder_->pathOf(name_), errno);
  return Status();
}

Status FileReplacement::putUnderName() {
  if (!fd_.isOpen()) return localIoError("no replacement begun");
  const std::string path = folder_->pathOf(name_);
  if (tempName_.empty()) {
    // A new name can take the unnamed file directly; linking never
    // replaces, so a name that appeared meanwhile goes the long way.
    if (!exists_ && linkAs(name_) == 0) {
      fd_.reset();
      return Status();
    }
    if (Status st = linkTemporary(); !st.ok()) return st;
  }
  if (::renameat(folder_->fd(), tempName_.c_str(), folder_->fd(), name_.c_str()) != 0) {
    const int err = errno;
    // EACCES: the folder refuses a new name; EPERM: a sticky folder, the
    // file there is another's.
    const std::string folderNote = ownerNote(folder_->fd(), ".", dirName(path), err);
    const std::string fileNote = ownerNote(folder_->fd(), name_, path, err);
    const std::string& note = err == EPERM && !fileNote.empty() ? fileNote : folderNote;
    return noted(systemError("replace", path, err), note);
  }
  tempName_.clear();
  fd_.reset();
  return Status();
}

// Gives the unnamed file a name in its folder. /proc is how an
// unprivileged process links an open file; AT_EMPTY_PATH needs privilege.
int FileReplacement::linkAs(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  int rc = ::linkat(AT_FDCWD, self.c_str(), folder_->fd(), name.c_str(), AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT)
    rc = ::linkat(fd_.get(), "", folder_->fd(), name.c_str(), AT_EMPTY_PATH);
  return rc;
}

// A temporary name beside the target, to be renamed over it.
Status FileReplacement::linkTemporary() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name;
    if (Status st = newTemporaryName(&name); !st.ok()) return st;
    int rc = linkAs(name);
    if (rc == 0) {
      tempName_ = name;
      return Status();
    }
    if (errno != EEXIST) {
      const int err = errno;
      return noted(systemError("link", folder_->pathOf(name), err),
                   ownerNote(folder_->fd(), ".", dirName(folder_->pathOf(name)), err));
    }
  }
  return systemError("link", folder_->pathOf(name_), EEXIST);
}

void FileReplacement::abandon() {
  syncBehind_.cancel();
  fd_.reset();
  if (!tempName_.empty()) {
    ::unlinkat(folder_->fd(), tempName_.c_str(), 0);
    tempName_.clear();
  }
}

Status replaceWholeFile(const std::string& path, std::string_view text, mode_t newFileMode) {
  Folder folder;
  if (Status st = openFolder(dirName(path), &folder); !st.ok()) return st;
  return replaceWholeFile(folder, baseName(path), text, newFileMode);
}

Status replaceWholeFile(const Folder& folder, const std::string& name, std::string_view text,
                        mode_t newFileMode) {
  FileReplacement file;
  if (Status st = file.beginReplace(folder, name, newFileMode); !st.ok()) return st;
  if (Status st = file.write(text.data(), text.size()); !st.ok()) return st;
  return file.commit();
}
