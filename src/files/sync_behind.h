// Syncing a file while it is still being written, on a thread of its own.
//
// A disk with a write cache (a virtual disk, most SSDs) makes data durable
// only when asked to flush it, and a flush takes about as long as the data
// took to write. Left to the final fsync, that wait comes after the whole
// transfer; a sync every few tens of MiB on another thread overlaps it with
// the transfer, and the final fsync finds little left. It also keeps the
// dirty pages a big download leaves in memory few. Between two syncs the
// thread starts the writeback of each new stretch without waiting for it,
// so that the disk is never idle for long and the final fsync finds
// even less: at most a stretch to write and one flush.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class SyncBehind {
 public:
  // Bytes written between two syncs. Smaller steps spend more flushes on
  // the same data; larger ones leave more for the final fsync.
  static constexpr uint64_t kStep = uint64_t{32} << 20;
  // Bytes written before their writeback is started. Starting it costs no
  // flush, only a call, and leaves the final fsync a stretch this long.
  static constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

  SyncBehind() = default;
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;
  ~SyncBehind() { cancel(); }

  // The file fd now holds size bytes. The thread starts once a writeback
  // step has been written, so a small file never starts one.
  void wrote(int fd, uint64_t size);

  // Before the final fsync: syncs a step still due, ends the thread and
  // returns 0, or the errno of a sync or a writeback start that failed.
  // The kernel reports a lost write to one sync only, so the final fsync
  // may well succeed after it, and the file must fail all the same.
  int finish();
  // The file is dropped: waits only for a sync in progress and ends the
  // thread. Must come before fd is closed.
  void cancel();

 private:
  void run();
  int join();

  std::thread thread_;
  bool noThread_ = false;  // none could be started: the final fsync does it all
  std::mutex mutex_;
  std::condition_variable wake_;
  int fd_ = -1;
  uint64_t written_ = 0;
  uint64_t synced_ = 0;
  uint64_t started_ = 0;  // bytes whose writeback has been started (or synced)
  enum class Ending { No, Finish, Cancel };
  Ending ending_ = Ending::No;
  int error_ = 0;  // the first failed call's errno
};
