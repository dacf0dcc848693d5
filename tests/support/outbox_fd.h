// For the preloaded refusers: whether a descriptor is of a file in an
// outbox, so that the run's other files (its lock, its log) go through.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

namespace testing_support {

inline bool inOutbox(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strstr(target, "/outbox/") != nullptr;
}

}  // namespace testing_support
