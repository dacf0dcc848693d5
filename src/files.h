// The one place where ferry changes the file system. Every path is opened
// relative to a folder descriptor, and a name only ever changes whole: a
// FileTransaction either completes or leaves things as they were.
#pragma once

#include <sys/stat.h>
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
// and put under the name only once complete and synced. Moving: the file is
// claimed by renaming it to a claim name in its own folder, read from there,
// and the claim is moved to another folder only if it did not change.
// Destroying an uncommitted transaction abandons it: the temporary goes, the
// claim is put back under its name.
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

  // Claims `name` in from for sending, after checking that it can later
  // move to `toName` in `to` (the folders share a file system and the names
  // fit) and that it is a regular file, or a link to one of the link's own
  // owner. fd() then reads the claimed file; a producer's new `name` made
  // meanwhile is a file of its own.
  Status claimForMove(const Folder& from, const std::string& name, const Folder& to,
                      const std::string& toName);
  // The same for `claim`, a claim of `name` that an interrupted run left in
  // from: it is taken over as it is.
  Status resumeClaim(const Folder& from, const std::string& claim, const std::string& name,
                     const Folder& to, const std::string& toName);

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }  // the claimed file's size, or bytes written

  // Replacing: syncs the content, renames it over the name and syncs the
  // folder. Moving: renames the claim into the other folder if the file is
  // unchanged (size, modification and change times), and otherwise puts it
  // back; the folders are synced by the caller, once per batch.
  Status commit();
  void abandon();

 private:
  enum class Kind { None, Replace, Move };
  Status commitReplace();
  Status commitMove();
  Status startMove(const Folder& from, const std::string& name, const Folder& to,
                   const std::string& toName);
  Status takeClaim(const std::string& claim);
  bool sameContent(const struct stat& now) const;  // size and modification time as claimed
  void putBack();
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
  std::string claim_;     // the claim name of name_ in folder_, while it is claimed
  struct stat claimed_ {};  // the claimed file as it was read from
};

// Outbox files are claimed under ".ferry-claim-", 16 lower-case hex digits,
// "-" and their name; producers never write such names.
std::string newClaimName(const std::string& name);
// True for a claim name; *name is then the name the file had.
bool isClaimName(const std::string& entry, std::string* name);
// Puts a claim back under its name, never over a file of that name: *restored
// is false when one exists, and the claim then stays.
Status restoreClaim(const Folder& folder, const std::string& claim, const std::string& name,
                    bool* restored);
