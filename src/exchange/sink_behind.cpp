#include "exchange/sink_behind.h"

#include <memory>

#include "system/quiet_thread.h"

namespace {

// Room past a batch's size for the piece that filled it: libcurl hands
// over at most its buffer's size, which decodes to less.
constexpr size_t kPieceRoom = size_t{256} << 10;

}  // namespace

SinkBehind::SinkBehind(const Sink& sink, size_t batchSize) : sink_(sink), batchSize_(batchSize) {
  batches_[0] = std::make_unique<ByteBuffer>();
}

Status SinkBehind::handOver() {
  ByteBuffer& filled = batch();
  delivered_ = delivered_ || filled.size() > 0;
  if (!thread_.joinable() && !noThread_) {
    for (size_t i = 1; i < kBatches; ++i) {
      batches_[i] = std::make_unique<ByteBuffer>(batchSize_ + kPieceRoom);
      free_.push_back(i);
    }
    // The sink's own threads, such as a file's sync behind, take no
    // signals either.
    noThread_ = !startQuietThread(
        &thread_, [this] { run(); }, "ferry sink");
  }
  if (noThread_) {
    Status st = sink_(reinterpret_cast<const char*>(filled.data()), filled.size());
    filled.clear();
    return st;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!error_.ok()) return error_;
  queue_.push_back(filling_);
  changed_.notify_all();
  changed_.wait(lock, [this] { return !free_.empty() || !error_.ok(); });
  if (!error_.ok()) return error_;
  filling_ = free_.front();
  free_.pop_front();
  batch().clear();
  return Status();
}

void SinkBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (queue_.empty() || dropping_) return;
    const size_t next = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const ByteBuffer& bytes = *batches_[next];
    Status st = sink_(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    lock.lock();
    free_.push_back(next);
    changed_.notify_all();
    if (!st.ok()) {
      error_ = st;
      return;  // nothing after a failed piece may reach the sink
    }
  }
}

Status SinkBehind::finish() {
  if (!thread_.joinable()) {
    ByteBuffer& last = batch();
    delivered_ = delivered_ || last.size() > 0;
    Status st = sink_(reinterpret_cast<const char*>(last.data()), last.size());
    last.clear();
    return st;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batch().size() > 0 && error_.ok()) queue_.push_back(filling_);
  }
  return end(false);
}

Status SinkBehind::cancel() {
  if (!thread_.joinable()) return Status();
  return end(true);
}

// Ends the thread once it has passed on what is queued (or, dropping the
// rest, once its sink call in progress returned) and gives the sink's
// first error.
Status SinkBehind::end(bool dropRest) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    dropping_ = dropRest;
  }
  changed_.notify_all();
  thread_.join();
  return error_;
}
