/*
 * Hashes bytes on one thread while another thread uses them, copying none. lend queues pieces for
 * hashLoop, and the counters lent_ and taken_, guarded by mutex_, tell an owner when its bytes are
 * free again. DigestedChunks cycles its chunks through that queue and waits on a chunk's last
 * ticket before refilling it. DigestWhile turns the roles round: the caller hashes while jobLoop
 * runs the job.
 */
#include "formats/digest_behind.h"

#include <algorithm>

#include "system/quiet_thread.h"

// The thread leaves only once the queue is empty, so bytes lent must stay valid until this
// returns.
DigestBehind::~DigestBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

DigestBehind::Ticket DigestBehind::lend(const char* data, size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.empty() && (size < kAtOnce || noThread_)) {
    // The thread, if any, is between pieces: the digest is free to take.
    digest_.update(data, size);
    // An empty queue means taken_ already equals lent_, so raising both together skips no piece.
    taken_ = ++lent_;
    return lent_;
  }
  if (!thread_.joinable()) {
    // A thread of the run's that takes no signals: a stop goes to the
    // transfer's. None started: this piece and the rest are taken here.
    noThread_ = !startQuietThread(
        &thread_, [this] { hashLoop(); }, "ferry digest");
    if (noThread_) {
      digest_.update(data, size);
      taken_ = ++lent_;
      return lent_;
    }
  }
  changed_.wait(lock, [this] { return queue_.size() < kWaiting; });
  queue_.push_back(Piece{data, size});
  ++lent_;
  changed_.notify_all();
  return lent_;
}

void DigestBehind::waitFor(Ticket ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Pieces are taken in order, so the count alone decides; ticket 0, a chunk never lent, returns
  // at once.
  changed_.wait(lock, [this, ticket] { return taken_ >= ticket; });
}

std::string DigestBehind::hex() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return taken_ == lent_; });
  return digest_.hex();
}

void DigestBehind::reset() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return taken_ == lent_; });
  digest_.reset();
}

size_t DigestBehind::waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void DigestBehind::hashLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, every piece taken
    // The piece stays at the front while it is hashed unlocked. Were it popped first, lend could
    // see an empty queue and update digest_ at the same time.
    const Piece next = queue_.front();
    lock.unlock();
    digest_.update(next.data, next.size);
    lock.lock();
    queue_.pop_front();
    ++taken_;
    changed_.notify_all();
  }
}

char* DigestedChunks::room(size_t size) {
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(kChunks * chunk_);
  // Room is never split over two chunks: with chunk_ 100, fill_ 80 and size 30, the last 20 bytes
  // stay unused.
  if (fill_ + size > chunk_) {
    lendFill();
    current_ = (current_ + 1) % kChunks;
    behind_.waitFor(lent_[current_]);
    fill_ = 0;
    lentTo_ = 0;
  }
  return bytes_.get() + current_ * chunk_ + fill_;
}

void DigestedChunks::filled(size_t size) {
  fill_ += size;
  if (fill_ == chunk_) lendFill();
}

void DigestedChunks::finish() {
  lendFill();
  behind_.waitFor(*std::max_element(lent_.begin(), lent_.end()));
}

void DigestedChunks::reset() {
  behind_.reset();
  // current_ and lent_ can stay as they are, since behind_.reset() has waited for every piece.
  fill_ = 0;
  lentTo_ = 0;
}

void DigestedChunks::lendFill() {
  if (fill_ == lentTo_) return;
  lent_[current_] = behind_.lend(bytes_.get() + current_ * chunk_ + lentTo_, fill_ - lentTo_);
  lentTo_ = fill_;
}

DigestWhile::~DigestWhile() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status DigestWhile::update(const char* data, size_t size, const std::function<Status()>& job) {
  if (size >= DigestBehind::kAtOnce && !noThread_ && !thread_.joinable()) {
    noThread_ = !startQuietThread(
        &thread_, [this] { jobLoop(); }, "ferry write");
  }
  if (!thread_.joinable()) {
    Status st = job();
    digest_.update(data, size);
    return st;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pointer is enough, as update waits below until jobLoop has cleared it.
    job_ = &job;
  }
  changed_.notify_all();
  digest_.update(data, size);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return job_ == nullptr; });
  return done_;
}

void DigestWhile::jobLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
    if (job_ == nullptr) return;
    const std::function<Status()>& job = *job_;
    lock.unlock();
    Status st = job();
    lock.lock();
    // Set under the same lock that clears job_, so the woken caller reads its own job's result.
    done_ = st;
    job_ = nullptr;
    changed_.notify_all();
  }
}
