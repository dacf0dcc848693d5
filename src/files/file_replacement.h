// A file replaced whole: new content goes to a temporary file nobody else
// can see and takes the name only once complete and synced, so the name
// holds either the old content or all of the new.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "files/folders.h"
#include "files/sync_behind.h"
#include "files/unique_fd.h"

// Destroying an uncommitted replacement abandons it: the temporary goes and
// the name keeps what it had.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { abandon(); }

  // Starts a new version of `name` in folder. A new file gets newFileMode
  // before the umask; a file it replaces passes on its permission bits.
  Status beginReplace(const Folder& folder, const std::string& name, mode_t newFileMode);
  Status write(const char* data, size_t size);

  int fd() const { return fd_.get(); }
  uint64_t contentSize() const { return size_; }  // bytes written so far

  // Syncs the content, puts it under the name and syncs the folder.
  Status commit();
  void abandon();

  // The steps of commit() for a ReplacementGroup, which flushes many files
  // at once. settle(): the content is complete; its permissions are set
  // and, with startWriteback, its pages start on their way to the disk
  // without waiting. syncContent(): flushes this file alone.
  // putUnderName(): gives it the name, without syncing the folder; the
  // replacement is then done.
  Status settle(bool startWriteback);
  Status syncContent();
  Status putUnderName();

  const Folder& folder() const { return *folder_; }

 private:
  Status linkTemporary();
  int linkAs(const std::string& name);

  const Folder* folder_ = nullptr;
  std::string name_;
  std::string tempName_;  // a named temporary, when the file system has no unnamed ones
  UniqueFd fd_;
  uint64_t size_ = 0;
  bool exists_ = false;    // the name held a file when the content was settled
  SyncBehind syncBehind_;  // the content, synced as it grows
};

// Puts text under path as one replacement: the file holds either its old
// content or all of text. A new file gets newFileMode before the umask.
Status replaceWholeFile(const std::string& path, std::string_view text, mode_t newFileMode);
// The same for `name` in an open folder.
Status replaceWholeFile(const Folder& folder, const std::string& name, std::string_view text,
                        mode_t newFileMode);
