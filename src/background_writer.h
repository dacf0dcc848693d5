// A new file's content written on a thread of its own, so that the disk's
// work overlaps the transfer instead of following it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "byte_buffer.h"
#include "file_transaction.h"
#include "status.h"

// The caller fills buffer() and hands it over with submit(); the thread
// writes the buffers in order through the transaction, which it alone
// touches until finish() returned. At most kQueued buffers wait, so memory
// stays bounded however slow the disk: submit() then blocks, and the
// transfer slows to the disk's pace.
//
// The thread is started with the first submit(); a file that fits in one
// buffer is written by finish() on the caller's thread. The thread takes no
// signals (the run's stop is seen by the caller) and writes no log entries.
class BackgroundWriter {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  static constexpr size_t kQueued = 4;

  explicit BackgroundWriter(FileTransaction* file);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter() { cancel(); }

  ByteBuffer* buffer() { return &filling_; }
  // Queues the filled buffer. Fails with the first failed write so far;
  // nothing more is written after a failure.
  Status submit();
  // Writes what is left and waits for every write; the first failure.
  Status finish();
  // Drops what still waits and waits for the write in progress; the file
  // is the caller's again.
  void cancel();

 private:
  void run();

  FileTransaction* file_;
  ByteBuffer filling_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ByteBuffer> queued_;  // oldest first
  std::vector<ByteBuffer> spare_;  // written, ready to be filled again
  bool writing_ = false;           // the thread holds a buffer
  bool closing_ = false;
  Status failure_;
};
