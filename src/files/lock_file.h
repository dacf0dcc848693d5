// One run at a time per working folder. The lock is an flock on the file
// "ferry.lock" in the working folder, which belongs to the folder's owner
// and may be opened by it alone (mode 0600): a user who can only read the
// folder, such as a producer in ferry's group, can neither open the file to
// hold the lock nor delete it to let runs overlap. A run as root hands a
// file it creates to the folder's owner, so that it never locks out the
// service user; a run that finds the file owned by someone else, or open to
// others, makes it the owner's alone again (as root by changing it, as the
// owner by replacing it while it holds the lock on it). The kernel drops
// the lock when its holder dies however it ends. The file holds nothing and
// is never written or truncated, and it is opened without following a
// symbolic link, so a link put in its place changes nothing.
//
// What the owner or root can still do: delete or rename ferry.lock while a
// run holds it, which lets the next run lock a new file and overlap.
//
// Network file systems (NFS) emulate flock with byte-range locks, which
// need the file open for writing: the owner's own file is.
//
// Part of the file layer (files.h): its descriptors are its own, held in a
// UniqueFd.
#pragma once

#include <string>

#include "base/status.h"
#include "files/unique_fd.h"

// The lock file's name in the working folder.
inline constexpr const char* kLockFileName = "ferry.lock";

// The process that holds the lock, as far as this machine shows it.
struct LockHolder {
  long pid = 0;                // 0 when unknown (a holder on another machine)
  double runningSeconds = -1;  // how long it has been running; below 0 when unknown
  std::string user;            // its user's name, or the number; "" when unknown
};

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock on folder without waiting. *taken is false when another
  // process holds it; *holder then says what is known of that process.
  Status tryTake(const std::string& folder, bool* taken, LockHolder* holder);

  // The lock file: a file of ferry's own that nothing else may replace.
  const std::string& lockFile() const { return lockFile_; }

 private:
  UniqueFd fd_;  // holds the lock while open
  std::string lockFile_;
};

// The pid of the process holding an flock on the file (dev, ino), read from
// a text in the form of /proc/locks; 0 when none is listed. A whole-file
// POSIX write lock (NFS's form of an flock) counts where no flock is listed.
long flockHolder(const std::string& procLocks, unsigned long devMajor, unsigned long devMinor,
                 unsigned long ino);

// When the process started, in clock ticks after boot, read from a text in
// the form of /proc/PID/stat; -1 when it cannot be read.
long long processStartTicks(const std::string& stat);
