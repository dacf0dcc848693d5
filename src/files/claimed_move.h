// An outbox file moved whole into the sent folder: claimed first by a
// rename in its own folder, read from there while it is sent, and moved
// only if it did not change meanwhile.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "files/folders.h"
#include "files/move_checks.h"
#include "files/own_files.h"
#include "files/unique_fd.h"

// Destroying an uncommitted move puts the claim back under its name.
class ClaimedMove {
 public:
  ClaimedMove() = default;
  ClaimedMove(const ClaimedMove&) = delete;
  ClaimedMove& operator=(const ClaimedMove&) = delete;
  ~ClaimedMove() { abandon(); }

  // Claims `name` in from for sending, after checking that it can later
  // move to `toName` in `to` (the folders share a file system and the names
  // fit), that it is a regular file, or a link to one of the link's own
  // owner, and that it is none of ownFiles. fd() then reads the claimed
  // file; a producer's new `name` made meanwhile is a file of its own.
  //
  // A file that another process has open for writing is not claimed
  // (Code::Elsewhere): a read lease taken on it tells, where the kernel
  // gives one, and is held until the move ends.
  //
  // The file is locked (flock) before it takes its claim name and stays
  // locked until the move ends, so a claim that nobody holds locked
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
  // Both for one of a batch of moves along route, whose folders outlive
  // this move: the checks that hold for every move of the batch are the
  // route's.
  Status claimForMove(const MoveRoute& route, const std::string& name, const std::string& toName,
                      const std::vector<OwnFile>& ownFiles);
  Status resumeClaim(const MoveRoute& route, const std::string& claim, const std::string& name,
                     const std::string& toName, const std::vector<OwnFile>& ownFiles);

  int fd() const { return fd_.get(); }
  // The last claim was not taken because another process holds the file
  // locked: the file waits for the next run.
  bool lockedByAnother() const { return lockedByAnother_; }
  // The last claim was not taken because another process has the file
  // open for writing: it waits for the next run.
  bool openForWriting() const { return openForWriting_; }
  // Whether another process opened the claimed file for writing (or
  // truncated it) since it was claimed: it waits for the read lease the
  // claim holds, and the file goes back rather than into the sent folder.
  // False where no lease could be had.
  bool writerCame();
  // Whether the claim holds its read lease unbroken: nobody can have opened
  // the file for writing or truncated it since it was claimed, so it still
  // has the size it had then.
  bool leaseUnbroken() { return leased_ && !writerCame(); }
  // Lets the lease go, so that such a writer goes on at once.
  void letWriterGo();
  // Why the claim holds no lease, where none could be used; empty when it
  // holds one.
  const std::string& leaseUnusable() const { return leaseUnusable_; }
  uint64_t contentSize() const { return size_; }  // the claimed file's size

  // Renames the claim into the other folder if the file is unchanged (size,
  // modification and change times), and otherwise puts it back; the folders
  // are synced by the caller, once per batch.
  Status commit();
  // Puts the claim back under its name, still locked, so no other run meets
  // it unlocked under its claim name.
  void abandon();

 private:
  Status start(const MoveRoute& route, const std::string& name, const std::string& toName);
  Status openAndLock(const std::string& entry, const std::string& path, const struct stat& checked,
                     bool viaLink);
  Status takeClaim(const std::string& claim);
  Status moveClaim();
  bool sameContent(const struct stat& now) const;  // size and modification time as claimed

  const Folder* folder_ = nullptr;
  const Folder* to_ = nullptr;
  bool folderFsKnown_ = false;  // folder_'s file system, as the route knew it
  dev_t folderDevice_ = 0;
  long folderFsType_ = 0;
  std::string name_;
  std::string toName_;
  UniqueFd fd_;
  uint64_t size_ = 0;
  std::string claim_;  // the claim name of name_ in folder_, while it is claimed
  // The file opened, and once it took its claim name the claim as it was
  // read from.
  struct stat claimed_ {};
  bool lockedByAnother_ = false;
  bool openForWriting_ = false;
  bool leased_ = false;        // fd_ holds a read lease
  bool writerCame_ = false;    // the lease was broken
  unsigned breaksSeen_ = 0;    // the breaks signalled when last looked
  std::string leaseUnusable_;  // why there is no lease
};

// For tests: called between an outbox entry's checks and its opening, the
// moment a producer's swap of the entry would fall in. nullptr: none.
void setBeforeClaimOpenForTesting(void (*hook)());

// Every check claimForMove (entry == name) or resumeClaim (entry a claim of
// name) makes, with the file opened for reading as a send would, but
// nothing claimed or changed: for a dry run. *size gets the file's size. A
// file another process has open for writing is not sent in a real run
// either: Code::Elsewhere says so, and *openForWriting is set.
Status previewMove(const Folder& from, const std::string& entry, const std::string& name,
                   const Folder& to, const std::string& toName,
                   const std::vector<OwnFile>& ownFiles, uint64_t* size);
Status previewMove(const MoveRoute& route, const std::string& entry, const std::string& name,
                   const std::string& toName, const std::vector<OwnFile>& ownFiles, uint64_t* size,
                   bool* openForWriting = nullptr);
