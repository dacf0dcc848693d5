// Open folders, the handles through which the file layer reaches every
// name: a path is resolved once, and what happens below it cannot be
// redirected by a rename or a link put in its way meanwhile.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "files/file_system.h"
#include "files/unique_fd.h"

// For tests: act as if the kernel had neither openat2 nor O_TMPFILE, so that
// the fallbacks run.
void useFallbacksOnly(bool on);
bool fallbacksOnly();

// An open folder. `path` is only for messages and for joining names.
class Folder {
 public:
  Folder() = default;
  Folder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  bool isOpen() const { return fd_.isOpen(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const;  // path joined with name

  // Makes the folder's entries (new names, renames, removals) durable.
  Status sync() const;

 private:
  UniqueFd fd_;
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
// Like openBelow, but the folders it makes are not synced into their
// parents: *unsynced is how many levels above the folder opened the
// highest one lies that got a new folder (0 when none was made), left for
// the caller to make durable, by syncFoldersAbove or by a flush of the
// whole file system. A walk that fails syncs the folders it made itself.
Status openBelowUnsynced(const Folder& base, const std::string& relative, Folder* out,
                         int* unsynced);
// Syncs the `levels` folders above folder (its parent first), each as it
// is now, whatever name led to it: a folder whose identity is in *synced
// is passed over, and each synced is added.
Status syncFoldersAbove(const Folder& folder, int levels, std::set<FileId>* synced);
// Opens the folder `name` in parent; a symbolic link there is not followed.
Status openChildFolder(const Folder& parent, const std::string& name, Folder* out);

// The identities of base and of each folder on the way to base/relative
// that exists, in order, resolved as openBelow does but creating nothing.
// Stops at the first that cannot be opened.
std::vector<FileId> existingFoldersBelow(const Folder& base, const std::string& relative);

// One entry of a folder; isFolder is false for a link, even to a folder.
struct FolderEntry {
  std::string name;
  bool isFolder = false;
};
// The folder's entries but "." and "..", in the order the system gives
// them. A failure part way leaves the entries read so far in *out.
Status listFolder(const Folder& folder, std::vector<FolderEntry>* out);
// The same entries, each handed to visit as it is read, so that nothing of
// them need be kept; a name lasts only for its call.
Status visitFolder(const Folder& folder,
                   const std::function<void(std::string_view name, bool isFolder)>& visit);
