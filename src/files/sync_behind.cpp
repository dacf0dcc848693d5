#include "files/sync_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/quiet_thread.h"

void SyncBehind::wrote(int fd, uint64_t size) {
  if (size < kWritebackStep || noThread_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    written_ = size;
    if (written_ - started_ < kWritebackStep) return;
  }
  if (!thread_.joinable() && !startQuietThread(
                                 &thread_, [this] { run(); }, "ferry sync")) {
    noThread_ = true;
    return;
  }
  wake_.notify_one();
}

void SyncBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto syncDue = [this] { return written_ - synced_ >= kStep; };
    const auto writebackDue = [this] { return written_ - started_ >= kWritebackStep; };
    wake_.wait(lock, [&] { return ending_ != Ending::No || writebackDue(); });
    if (ending_ == Ending::Cancel) return;
    // A step due when the file is finished is still synced here, so that
    // whatever was written a step ago has met at least one sync. Writeback
    // started now would only be waited for by the final fsync at once.
    const bool sync = syncDue();
    if (!sync && ending_ == Ending::Finish) return;
    const uint64_t from = started_;
    const uint64_t upTo = written_;
    const int fd = fd_;
    lock.unlock();
    // Starting the writeback waits neither for the disk nor for a flush;
    // a failure to start it is a lost write all the same.
    const int rc = sync ? ::fdatasync(fd)
                        : ::sync_file_range(fd, static_cast<off_t>(from),
                                            static_cast<off_t>(upTo - from), SYNC_FILE_RANGE_WRITE);
    const int err = errno;
    lock.lock();
    started_ = upTo;
    if (sync) synced_ = upTo;
    if (rc != 0 && error_ == 0) error_ = err;
    if (error_ != 0) return;  // the file has failed; no sync can mend it
  }
}

int SyncBehind::finish() {
  if (!thread_.joinable()) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = Ending::Finish;
  }
  wake_.notify_one();
  return join();
}

void SyncBehind::cancel() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = Ending::Cancel;
  }
  wake_.notify_one();
  (void)join();  // how its syncs went no longer matters
}

// Waits for the thread to end, makes ready for the next file and returns
// the first failed sync's errno.
int SyncBehind::join() {
  thread_.join();
  const int err = error_;
  ending_ = Ending::No;
  fd_ = -1;
  written_ = synced_ = started_ = 0;
  error_ = 0;
  return err;
}
