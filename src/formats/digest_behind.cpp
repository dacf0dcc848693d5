#include "formats/digest_behind.h"

#include <utility>

namespace {

constexpr size_t kBatch = size_t{1} << 20;
constexpr size_t kBacklog = 8;  // batches handed over and not yet hashed

}  // namespace

DigestBehind::~DigestBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DigestBehind::update(const char* data, size_t size) {
  batch_.append(data, size);
  if (batch_.size() < kBatch) return;
  std::unique_lock<std::mutex> lock(mutex_);
  handOver(lock);
}

void DigestBehind::handOver(std::unique_lock<std::mutex>& lock) {
  if (batch_.empty()) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { hashLoop(); });
  changed_.wait(lock, [this] { return queue_.size() < kBacklog; });
  queue_.push_back(std::move(batch_));
  batch_.clear();
  if (!spare_.empty()) {
    batch_ = std::move(spare_.front());
    spare_.pop_front();
    batch_.clear();
  }
  batch_.reserve(kBatch);
  changed_.notify_all();
}

std::string DigestBehind::hex() {
  std::unique_lock<std::mutex> lock(mutex_);
  handOver(lock);
  changed_.wait(lock, [this] { return queue_.empty() && !hashing_; });
  return digest_.hex();
}

void DigestBehind::hashLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::string next = std::move(queue_.front());
    queue_.pop_front();
    hashing_ = true;
    changed_.notify_all();
    lock.unlock();
    digest_.update(next.data(), next.size());
    lock.lock();
    spare_.push_back(std::move(next));
    hashing_ = false;
    changed_.notify_all();
  }
}
