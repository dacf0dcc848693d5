// The one place where ferry changes the file system. Every path is opened
// relative to a folder descriptor, and a name only ever changes whole: a
// FileTransaction either completes or leaves things as they were.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

Status readWholeFile(const std::string& path, std::string* out);

// For tests: act as if the kernel had neither openat2 nor O_TMPFILE, so that
// the fallbacks run.
void useFallbacksOnly(bool on);

// A file's identity: two names lead to one file, or one folder, exactly
// when their identities are equal.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};
Status fileIdOf(int fd, const std::string& path, FileId* out);

// An open folder. `path` is only for messages and for joining names.
class Folder {
 public:
  Folder() = default;
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const;  // path joined with name

  // Makes the folder's entries (new names, renames, removals) durable.
  Status sync() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens an existing folder. `shown` replaces the path in messages and
// joined names.
Status openFolder(const std::string& path, Folder* out);
Status openFolder(const std::string& path, const std::string& shown, Folder* out);
// Opens a folder, creating it and its missing parents first (0777 before
// the umask); each folder made is synced into its parent.
Status openOrCreateFolder(const std::string& path, Folder* out);
// Opens the folder `relative` below base, creating the missing ones like
// openOrCreateFolder. Symbolic links are followed only while they stay
// below base.
Status openBelow(const Folder& base, const std::string& relative, Folder* out);

// The identities of base and of each folder on the way to base/relative
// that exists, in order, resolved as openBelow does but creating nothing.
// Stops at the first that cannot be opened.
std::vector<FileId> existingFoldersBelow(const Folder& base, const std::string& relative);

// True for the names of ferry's own temporary files: ".ferry-" followed by
// 16 lower-case hex digits and ".tmp".
bool isTemporaryName(const std::string& name);
// Removes ferry's leftover temporary files in the folder and all its
// sub-folders (links are not followed). Only for a folder no other ferry
// process is writing to.
void removeLeftoverTemporaries(const Folder& folder);

// One change of one name that happens whole or not at all.
//
// Replacing: new content is written to a temporary file nobody else can see
// and put under the name only once complete and synced. Moving: a claimed
// file is moved to another folder only if it is still the file that was
// claimed. Destroying an uncommitted transaction abandons it: the temporary
// goes, the claimed file stays.
class FileTransaction {
 public:
  FileTransaction() = default;
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;
  ~FileTransaction() { abandon(); }

  // Starts a new version of `name` in folder. A new file gets newFileMode
  // before the umask; a file it replaces passes on its permission bits.
  Status beginReplace(const Folder& folder, const std::string& name, mode_t newFileMode);
  Status write(const char* data, size_t size);

  // Claims `name` in from for sending and checks that it can later move to
  // `toName` in `to`: the folders share a file system and the name fits.
  // fd() then reads the claimed file (a link is read through).
  Status claimForMove(const Folder& from, const std::string& name, const Folder& to,
                      const std::string& toName);

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }  // the claimed file's size, or bytes written

  // Replacing: syncs the content, renames it over the name and syncs the
  // folder. Moving: renames the claimed file into the other folder if it is
  // unchanged; the folders are synced by the caller, once per batch.
  Status commit();
  void abandon();

 private:
  enum class Kind { None, Replace, Move };
  Status commitReplace();
  Status commitMove();
  Status linkTemporary();
  int linkAs(const std::string& name);
  void writeBehind();

  Kind kind_ = Kind::None;
  const Folder* folder_ = nullptr;
  const Folder* to_ = nullptr;
  std::string name_;
  std::string toName_;
  std::string tempName_;  // a named temporary, when the file system has no unnamed ones
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t flushed_ = 0;  // bytes already handed to the disk
  dev_t dev_ = 0;         // the claimed file's identity
  ino_t ino_ = 0;
};
