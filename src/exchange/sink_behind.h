// A fetched file's decoded bytes handed to its sink on a thread of its own.
//
// Writing a big download into the page cache costs about as much CPU as
// receiving it. Done between two receives, it makes the transfer wait for
// the disk; done on another thread, it overlaps with the next pieces'
// receive and decode. The batches are filled in place and passed on whole,
// never copied, and only a few exist: a sink slower than the transfer holds
// the transfer back instead of gathering the file in memory.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/byte_buffer.h"
#include "base/status.h"

class SinkBehind {
 public:
  using Sink = std::function<Status(const char* data, size_t size)>;

  // Batches in all: the one being filled, the one in the sink and one to
  // spare for a write that now and then takes longer. Two kept a 512 MiB
  // download as fast, and more only hold more memory.
  static constexpr size_t kBatches = 3;

  // batchSize: how full a batch is before it goes on. The first batch
  // grows as it fills; the others are made, a little larger, only once a
  // batch goes on, so that a small file costs no more than one buffer.
  SinkBehind(const Sink& sink, size_t batchSize);
  SinkBehind(const SinkBehind&) = delete;
  SinkBehind& operator=(const SinkBehind&) = delete;
  ~SinkBehind() { (void)cancel(); }

  // The batch to fill. It goes on at the next handOver().
  ByteBuffer& batch() { return *batches_[filling_]; }
  bool full() const { return batches_[filling_]->size() >= batchSize_; }
  // Whether any byte has gone on to the sink (or is on its way there).
  bool delivered() const { return delivered_; }

  // Hands the filled batch to the sink's thread, starting it on the first
  // call, and waits for an empty one. Returns the first error the sink
  // gave, after which nothing more reaches it and the transfer must end.
  Status handOver();
  // After the last piece: hands on what the batch holds, waits until the
  // sink has had everything and returns the first error it gave. A fetch
  // that never filled a batch calls the sink here alone, on this thread.
  Status finish();
  // The transfer failed or stopped: waits only for a sink call in
  // progress, drops the rest and returns the first error the sink gave.
  Status cancel();

 private:
  void run();
  Status end(bool dropRest);

  const Sink& sink_;
  const size_t batchSize_;
  std::array<std::unique_ptr<ByteBuffer>, kBatches> batches_;
  size_t filling_ = 0;  // the caller's batch; the others are the thread's or free
  bool delivered_ = false;
  bool noThread_ = false;  // none could be started: the caller calls the sink

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> queue_;  // batches waiting for the sink, in order
  std::deque<size_t> free_;   // batches the sink is done with
  bool ending_ = false;       // no more batches come
  bool dropping_ = false;     // the rest is not wanted
  Status error_;              // the sink's first error
};
