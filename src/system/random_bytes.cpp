#include "system/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

Status randomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Status::error(std::string("getrandom: ") + std::strerror(errno),
                           Status::Code::LocalIo);
    }
    got += static_cast<size_t>(n);
  }
  return Status();
}
