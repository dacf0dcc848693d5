// The file layer's ground floor: the few system calls that the rest of it,
// the run lock and the log build on, each with its retries and its errors
// in one place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <string>

#include "base/status.h"
#include "files/unique_fd.h"

Status readWholeFile(const std::string& path, std::string* out);

// Reads up to n bytes from fd, retrying short reads, so that fewer come
// back only at the file's end. -1 with errno set when a read fails.
ssize_t readUpTo(int fd, char* buf, size_t n);

// Opens path for appending, creating it with mode (before the umask). A
// refusal by a file or folder of another user's names it (file_owners.h),
// as readWholeFile's does.
Status openForAppend(const std::string& path, mode_t mode, UniqueFd* out);

// Creates the folder and any missing parents with the given mode (before the
// umask). An existing folder is fine; an existing non-folder is an error.
Status mkdirAll(const std::string& path, unsigned mode);

// 0 when this process may add and remove names in the folder at path
// (relative to dirFd, "." for dirFd itself), as the kernel judges it:
// permission bits, ACLs, a read-only mount (EROFS); otherwise the errno that
// says why not, EPERM for an immutable folder. A kernel without either
// access call counts as 0: the change itself then tells.
int folderWriteDenied(int dirFd, const std::string& path);

// size bytes from the kernel's secure random source. Fails when it cannot
// deliver: a name or an identifier is never made from bytes that are not
// random.
Status randomBytes(unsigned char* out, size_t size);

// A file's identity: two names lead to one file, or one folder, exactly
// when their identities are equal.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};
// The identity of the file a stat result describes.
inline FileId idOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }
Status fileIdOf(int fd, const std::string& path, FileId* out);

// When the entry name of the folder dirFd came to be, in seconds since the
// epoch, links not followed: its birth time, which no rename changes. Where
// the file system or the kernel keeps none, the earlier of its modification
// and change times: a rename leaves the first and resets the second. False
// when the entry cannot be looked at (gone meanwhile).
bool birthTimeOf(int dirFd, const std::string& name, double* seconds);

// A failure of the file layer that no errno stands behind: a refusal of its
// own, such as a link that leads out or a name too long. It carries the code
// of the system's failures, so callers tell both from the server's.
Status localIoError(std::string message);
