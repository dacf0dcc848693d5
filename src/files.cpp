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
  ::unlink(file->temp.c_str());
  // O_EXCL: a fresh file gets the default permissions, never a stale one's.
  file->fd = ::open(file->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file->fd < 0) return SystemError("open", file->temp, errno);
  return Status();
}

Status writeAll(PendingFile& file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(file.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", file.temp, errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status();
}

Status commitReplace(PendingFile& file, std::optional<mode_t> newFileMode) {
  struct stat old {};
  if (::stat(file.target.c_str(), &old) == 0) {
    if (::fchmod(file.fd, old.st_mode & 07777) != 0) return SystemError("chmod", file.temp, errno);
  } else if (newFileMode) {
    if (::fchmod(file.fd, *newFileMode) != 0) return SystemError("chmod", file.temp, errno);
  }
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
