// One run at a time per working folder. The lock is an flock on the working
// folder's own descriptor: the kernel drops it when the process dies however
// it ends, nobody can delete, replace or write through it, and it needs no
// write access and leaves no file behind.
//
// Network file systems (NFS) emulate flock with byte-range locks, which a
// folder cannot carry. There, and in a folder this user may not read, the
// lock is an flock on the file "ferry.lock", opened without truncation and
// never written: deleting or renaming that file while a run holds it lets a
// second run start.
//
// Part of the file layer (files.h): its descriptors are its own, held in a
// UniqueFd.
#pragma once

#include <string>

#include "status.h"
#include "unique_fd.h"

class RunLock {
 public:
  // Where the lock lives. Automatic takes the folder itself where its file
  // system allows that; tests choose the lock file to run that path too.
  enum class Place { Automatic, LockFile };

  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock on folder without waiting. *taken is false when another
  // process holds it; *holderPid is then that process's pid, or 0 when
  // unknown.
  Status tryTake(const std::string& folder, bool* taken, long* holderPid,
                 Place place = Place::Automatic);

  // The lock file in use ("" while the folder itself is locked): a file of
  // ferry's own that nothing else may replace.
  const std::string& lockFile() const { return lockFile_; }

 private:
  UniqueFd fd_;  // holds the lock while open
  std::string lockFile_;
};

// The pid of the process holding an flock on the file (dev, ino), read from
// a text in the form of /proc/locks; 0 when none is listed.
long flockHolder(const std::string& procLocks, unsigned long devMajor, unsigned long devMinor,
                 unsigned long ino);
