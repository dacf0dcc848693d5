/*
 * Passes filled buffers from a caller to one writer thread and hands back the first write failure.
 * submit() moves the filled buffer into a queue, run() writes from its front, and emptied buffers
 * return through a spare list. One mutex guards queue, spares and flags; one condition variable
 * serves both directions, so each wait checks its own predicate.
 */
#include "background_writer.h"

#include <pthread.h>

#include <csignal>
#include <utility>

BackgroundWriter::BackgroundWriter(FileTransaction* file) : file_(file) {}

Status BackgroundWriter::submit() {
  if (filling_.empty()) return Status();
  if (!thread_.joinable()) {
    // Every signal stays with the threads that had them: a stop must wake
    // the transfer's wait, not end up with a thread that never looks.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so the block must be in force at creation.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread(&BackgroundWriter::run, this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.size() < kQueued || !failure_.ok(); });
  if (!failure_.ok()) return failure_;
  queued_.push_back(std::move(filling_));
  // Allocating only without a spare caps the buffers at six: four queued, one being written, one
  // being filled.
  if (spare_.empty()) {
    filling_ = ByteBuffer(kBufferBytes);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  filling_.clear();
  changed_.notify_all();
  return Status();
}

Status BackgroundWriter::finish() {
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough: the last buffer may have left it and still be being written.
    changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || !failure_.ok(); });
    if (!failure_.ok()) return failure_;
  }
  cancel();
  // The last buffer, and the whole of a small file, is written here.
  Status st = file_->write(reinterpret_cast<const char*>(filling_.data()), filling_.size());
  filling_.clear();
  return st;
}

void BackgroundWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
    if (closing_) return;
    ByteBuffer next = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    // Unlocked, so that submit() can queue more during the write; writing_ was set under the same
    // lock as the pop, so finish() cannot miss this buffer.
    lock.unlock();
    Status st = file_->write(reinterpret_cast<const char*>(next.data()), next.size());
    lock.lock();
    writing_ = false;
    next.clear();
    spare_.push_back(std::move(next));
    if (!st.ok()) {
      failure_ = st;
      queued_.clear();
    }
    changed_.notify_all();
    if (!failure_.ok()) {
      changed_.wait(lock, [this] { return closing_; });
      return;
    }
  }
}

void BackgroundWriter::cancel() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  thread_.join();
}
