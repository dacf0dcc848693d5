// One change of one name in a folder that happens whole or not at all:
// a download replacing a file, an upload moving one into the sent folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folders.h"
#include "own_files.h"
#include "status.h"
#include "sync_behind.h"
#include "unique_fd.h"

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
  // fit), that it is a regular file, or a link to one of the link's own
  // owner, and that it is none of ownFiles. fd() then reads the claimed
  // file; a producer's new `name` made meanwhile is a file of its own.
  //
  // The file is locked (flock) before it takes its claim name and stays
  // locked until the transaction ends, so a claim that nobody holds locked
  // is a dead run's leftover. Nothing is claimed, and the status is
  // Code::Elsewhere, when another process holds the file locked or it left
  // from's name meanwhile: no failure, the message says which.
  Status claimForMove(const Folder& from, const std::string& name, const Folder& to,
                      const std::string& toName, const std::vector<OwnFile>& ownFiles = {});
  // The same for `claim`, a claim of `name` that an interrupted run left in
  // from: it is taken over as it is, unless a living run holds it.
  Status resumeClaim(const Folder& from, const std::string& claim, const std::string& name,
                     const Folder& to, const std::string& toName,
                     const std::vector<OwnFile>& ownFiles = {});

  int fd() const { return fd_.get(); }
  uint64_t contentSize() const { return size_; }  // the claimed file's size, or bytes written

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
  Status openAndLock(const std::string& entry, const std::string& path, const struct stat& checked,
                     bool viaLink);
  Status takeClaim(const std::string& claim);
  bool sameContent(const struct stat& now) const;  // size and modification time as claimed
  void putBack();
  Status linkTemporary();
  int linkAs(const std::string& name);

  Kind kind_ = Kind::None;
  const Folder* folder_ = nullptr;
  const Folder* to_ = nullptr;
  std::string name_;
  std::string toName_;
  std::string tempName_;  // a named temporary, when the file system has no unnamed ones
  UniqueFd fd_;
  uint64_t size_ = 0;
  SyncBehind syncBehind_;  // a replacement's content, synced as it grows
  std::string claim_;     // the claim name of name_ in folder_, while it is claimed
  struct stat claimed_ {};  // the claimed file as it was read from
};

// For tests: called between an outbox entry's checks and its opening, the
// moment a producer's swap of the entry would fall in. nullptr: none.
void setBeforeClaimOpenForTesting(void (*hook)());

// Every check claimForMove (entry == name) or resumeClaim (entry a claim of
// name) makes, with the file opened for reading as a send would, but
// nothing claimed or changed: for a dry run. *size gets the file's size.
Status previewMove(const Folder& from, const std::string& entry, const std::string& name,
                   const Folder& to, const std::string& toName,
                   const std::vector<OwnFile>& ownFiles, uint64_t* size);

// Puts text under path as one replacement: the file holds either its old
// content or all of text. A new file gets newFileMode before the umask.
Status replaceWholeFile(const std::string& path, std::string_view text, mode_t newFileMode);
// The same for `name` in an open folder.
Status replaceWholeFile(const Folder& folder, const std::string& name, std::string_view text,
                        mode_t newFileMode);
