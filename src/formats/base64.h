// Base64 with RFC 4648's standard alphabet and "=" padding, streaming both
// ways so that a body of any size passes through in small pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/status.h"

namespace base64 {

// The code that does the bulk of the work: the best one the CPU supports,
// chosen once at start, or the portable scalar code. Every kernel gives the
// same output and the same errors for any input cut in any pieces.
enum class Kernel { Scalar, Ssse3, Avx2, Avx512 };
const char* kernelName(Kernel kernel);
bool kernelSupported(Kernel kernel);
Kernel activeKernel();
// For tests and benchmarks: runs every later call of the codec on kernel,
// which must be supported. Not safe while another thread uses the codec.
void useKernel(Kernel kernel);

// Length of the encoding of n bytes: 4 * ceil(n / 3).
uint64_t encodedLength(uint64_t n);

// Encodes `groups` whole 3-byte groups of in into 4 * groups characters at
// out, with no padding.
void encodeGroups(const unsigned char* in, size_t groups, char* out);

// Encodes whole 3-byte groups at a time, keeping a partial group across
// calls; finish() writes the last group with its padding.
class Encoder {
 public:
  void update(const unsigned char* in, size_t n, std::string* out);
  void finish(std::string* out);

 private:
  unsigned char pending_[3] = {};
  size_t pendingLen_ = 0;
};

// Decodes text arriving in pieces. CR and LF are skipped; any other
// character outside the alphabet, wrong padding or data after the padding
// is an error. Bits left over in the last group are accepted.
class Decoder {
 public:
  Status update(std::string_view in, std::string* out);
  Status update(std::string_view in, ByteBuffer* out);
  // Decodes the leading alphabet characters of in with the vector kernel,
  // as update() would, and returns how many it took; it stops early at any
  // other character, leaving it to update(). Takes nothing with the scalar
  // kernel or after padding.
  size_t updateAlphabet(std::string_view in, ByteBuffer* out);
  // Fails when the text stopped in the middle of a group.
  Status finish();

 private:
  // Out: where the bytes go, a string or a ByteBuffer (see base64.cpp).
  template <typename Out>
  Status updateTo(std::string_view in, Out& out);
  template <typename Out>
  void addValue(unsigned char v, Out& out);  // the next 6 bits
  Status illegalAt(uint64_t offset) const;

  unsigned char quad_[4] = {};
  size_t quadLen_ = 0;
  uint64_t offset_ = 0;  // characters seen, for error positions
  bool wantSecondPad_ = false;
  bool finished_ = false;  // padding seen: only CR and LF may follow
};

std::string encode(std::string_view data);
Status decode(std::string_view text, std::string* out);

}  // namespace base64
