// Bytes gathered for one write, in memory that is reused from one batch to
// the next. A string's resize would first fill every new byte with zeros,
// only for the decoder to overwrite them: at gigabytes per download that
// fill costs more than a tenth of the client's time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity) { reserve(capacity); }
  // Neither copied nor moved: each batch stays in the one buffer that
  // gathered it.
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const unsigned char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

  // Adds n bytes to the end, left as they are, and returns where they
  // start; the caller writes them. The memory only ever grows, and may
  // move: pointers into it from before do not hold.
  unsigned char* extend(size_t n) {
    if (capacity_ - size_ < n) reserve(size_ + n > 2 * capacity_ ? size_ + n : 2 * capacity_);
    unsigned char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  // Drops the bytes from size on, as after an extend() that wrote fewer.
  void truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  void append(const void* bytes, size_t n) {
    if (n > 0) std::memcpy(extend(n), bytes, n);
  }

 private:
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<unsigned char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
