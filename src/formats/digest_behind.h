// A SHA-256 taken on a thread of its own while a download streams, so that
// hashing a big file overlaps with its transfer and decode instead of
// adding to them. The bytes are copied in batches; a bounded backlog keeps
// a slow hasher from holding more than a few megabytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "formats/sha256.h"

class DigestBehind {
 public:
  DigestBehind() = default;
  ~DigestBehind();
  DigestBehind(const DigestBehind&) = delete;
  DigestBehind& operator=(const DigestBehind&) = delete;

  void update(const char* data, size_t size);
  // Waits until every byte handed in is hashed; the digest as Sha256::hex.
  std::string hex();

 private:
  void handOver(std::unique_lock<std::mutex>& lock);
  void hashLoop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string batch_;              // filled by update, not yet handed over
  std::deque<std::string> queue_;  // handed over, not yet hashed
  std::deque<std::string> spare_;  // hashed, kept for the next batch: no new pages
  bool hashing_ = false;           // the thread holds a batch
  bool stopping_ = false;
  Sha256 digest_;  // the thread's alone while it runs
  std::thread thread_;
};
