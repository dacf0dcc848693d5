#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"

Status readWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return SystemError("read", path, err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Status();
}

PendingFile::~PendingFile() { abandonReplace(*this); }

std::string pendingPathFor(const std::string& target) {
  size_t slash = target.find_last_of('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + ".ferry-part";
}

Status beginReplace(const std::string& target, PendingFile* file) {
  abandonReplace(*file);
  file->target = target;
  file->temp = pendingPathFor(target);
  // O_EXCL: a fresh file gets the default permissions, never a stale one's.
  // A stale one is what a killed run left behind: it goes.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  file->fd = ::open(file->temp.c_str(), flags, 0666);
  if (file->fd < 0 && errno == EEXIST && ::unlink(file->temp.c_str()) == 0) {
    file->fd = ::open(file->temp.c_str(), flags, 0666);
  }
  file->written = file->flushed = 0;
  if (file->fd < 0) {
    Status st = SystemError("open", file->temp, errno);
    file->temp.clear();  // not ours: nothing to remove later
    return st;
  }
  return Status();
}

namespace {

constexpr uint64_t kWriteBehind = 8 << 20;

// A large file is handed to the disk as it grows instead of all at the
// final fsync, and what is on disk leaves the page cache: the final sync
// stays short and a download of many gigabytes does not crowd the machine's
// memory with dirty pages.
void writeBehind(PendingFile& file) {
  if (file.written - file.flushed < 2 * kWriteBehind) return;
  const off_t start = static_cast<off_t>(file.flushed);
  ::sync_file_range(
      file.fd, start, kWriteBehind,
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  ::posix_fadvise(file.fd, start, kWriteBehind, POSIX_FADV_DONTNEED);
  file.flushed += kWriteBehind;
  ::sync_file_range(file.fd, static_cast<off_t>(file.flushed), kWriteBehind, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Status writeAll(PendingFile& file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(file.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", file.temp, errno);
    data += n;
    size -= static_cast<size_t>(n);
    file.written += static_cast<uint64_t>(n);
  }
  writeBehind(file);
  return Status();
}

Status commitReplace(PendingFile& file, std::optional<mode_t> newFileMode) {
  struct stat old {};
  if (::stat(file.target.c_str(), &old) == 0) {
    if (::fchmod(file.fd, old.st_mode & 07777) != 0) return SystemError("chmod", file.temp, errno);
  } else if (newFileMode) {
    if (::fchmod(file.fd, *newFileMode) != 0) return SystemError("chmod", file.temp, errno);
  }
  // fsync, not fdatasync: the permissions just set must survive too.
  if (::fsync(file.fd) != 0) return SystemError("sync", file.temp, errno);
  int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return SystemError("close", file.temp, errno);
  if (::rename(file.temp.c_str(), file.target.c_str()) != 0) {
    return SystemError2("rename", file.temp, file.target, errno);
  }
  file.temp.clear();
  // The rename itself must survive a power cut before the caller acts on it.
  std::string dir = dirName(file.target);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return SystemError("open", dir, errno);
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0) return SystemError("sync", dir, err);
  return Status();
}

void abandonReplace(PendingFile& file) {
  if (file.fd >= 0) {
    ::close(file.fd);
    file.fd = -1;
  }
  if (!file.temp.empty()) {
    ::unlink(file.temp.c_str());
    file.temp.clear();
  }
}
