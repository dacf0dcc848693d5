#include "sync_behind.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

void SyncBehind::wrote(int fd, uint64_t size) {
  if (size < kStep) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    written_ = size;
    if (written_ - synced_ < kStep) return;
  }
  if (!thread_.joinable()) {
    // The thread takes no signals: a stop must reach the thread that runs
    // the transfer, which is the one that looks for it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      thread_ = std::thread(&SyncBehind::run, this);
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the final fsync does it all.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!thread_.joinable()) return;
  }
  wake_.notify_one();
}

void SyncBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || written_ - synced_ >= kStep; });
    if (stopping_) return;
    const uint64_t upTo = written_;
    const int fd = fd_;
    lock.unlock();
    const int rc = ::fdatasync(fd);
    const int err = errno;
    lock.lock();
    synced_ = upTo;
    if (rc != 0 && error_ == 0) error_ = err;
    if (error_ != 0) return;  // the file has failed; no sync can mend it
  }
}

int SyncBehind::stop() {
  if (!thread_.joinable()) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  const int err = error_;
  stopping_ = false;
  fd_ = -1;
  written_ = synced_ = 0;
  error_ = 0;
  return err;
}
