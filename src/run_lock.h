// One run at a time per working folder. The lock is an flock on
// "ferry.lock", so the kernel drops it when the process dies however it
// ends, and a killed run never blocks the next one.
#pragma once

#include <string>

#include "status.h"

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  // Takes the lock without waiting. *taken is false when another process
  // holds it; *holderPid is then that process's pid, or 0 when unknown.
  Status tryTake(const std::string& path, bool* taken, long* holderPid);

 private:
  int fd_ = -1;
};
