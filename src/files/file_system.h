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

// When the content of the entry name of the folder dirFd last changed, in
// seconds since the epoch, links not followed: its modification time, which
// a rename leaves as it was. False when the entry cannot be looked at.
bool modificationTimeOf(int dirFd, const std::string& name, double* seconds);

// The calls on one open descriptor that the layers above make, each retried
// when a signal interrupts it: -1 (false) with errno set when it fails.
// writeSome is one write, which an O_APPEND file never interleaves.
ssize_t writeSome(int fd, const char* data, size_t n);
ssize_t readAt(int fd, char* buf, size_t n, off_t offset);
int flushData(int fd);  // fdatasync
bool rewindFile(int fd);
// A file read from start to end, in many pieces: read-ahead helps.
void adviseSequentialRead(int fd);
Status fileSizeOf(int fd, const std::string& path, off_t* size);
// Opens path for reading without waiting on what it leads to (a pipe, a
// device), not as the controlling terminal.
UniqueFd openForReadingNoWait(const std::string& path);
Status setFileMode(int fd, const std::string& path, mode_t mode);

// What a path leads to, links followed: false when it cannot be looked at.
bool isMissing(const std::string& path);  // nothing there (ENOENT)
bool isOtherThanRegularFile(const std::string& path);
bool isReadableByOthers(const std::string& path);
// The working folder's path, "" when it cannot be told.
std::string workingFolderPath();
// Where path leads, every link resolved; false when it leads nowhere.
bool realPathOf(const std::string& path, std::string* out);

// Makes each of the descriptors 0, 1 and 2 that is not open lead to
// /dev/null, so that a file opened later never takes their place. False
// when that could not be done.
bool openMissingStandardDescriptors();

// A failure of the file layer that no errno stands behind: a refusal of its
// own, such as a link that leads out or a name too long. It carries the code
// of the system's failures, so callers tell both from the server's.
Status localIoError(std::string message);
