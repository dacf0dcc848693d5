// A descriptor with one owner, closed when that owner goes: no path out of
// a function, early return or failure included, can leak or close it twice.
#pragma once

#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  bool isOpen() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and holds fd instead. A failing
  // close is not reported: what was written was synced where it mattered.
  // Out of line, so that the close is the file layer's own call.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};
