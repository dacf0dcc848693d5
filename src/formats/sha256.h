// SHA-256 of bytes that arrive piece by piece, through OpenSSL's EVP
// interface: a file's checksum is taken while it streams, never by a
// second read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts over, as for a body sent again from its first byte.
  void reset();
  void update(const void* data, size_t size);
  // The digest of everything since the last reset, as 64 lower-case hex
  // digits; "" when OpenSSL failed on the way. Leaves the running digest
  // as it was.
  std::string hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};
