// The fetch answer decoded while it streams in: any split of the body into
// pieces must give what decoding it in one piece gives, with the vector
// kernels as with the scalar code.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/answers.h"
#include "formats/base64.h"

namespace {

struct Outcome {
  bool ok;
  std::string message;
  std::string bytes;
};

bool same(const Outcome& a, const Outcome& b) {
  return a.ok == b.ok && a.message == b.message && a.bytes == b.bytes;
}

Outcome decodeInPieces(std::string_view body, uint32_t seed) {
  FetchAnswerDecoder answer;
  Outcome out{true, "", ""};
  ByteBuffer bytes;
  size_t i = 0;
  while (i < body.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = seed == 0 ? body.size() : 1 + (seed >> 16) % 17;
    Status st = answer.feed(body.substr(i, piece), &bytes);
    if (!st.ok()) return {false, st.message(), ""};
    i += piece;
  }
  Status st = answer.finish();
  if (!st.ok()) return {false, st.message(), ""};
  out.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t seed = data[0] | 1u;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = decodeInPieces(body, 0);
  Outcome pieces = decodeInPieces(body, seed);
  if (!same(whole, pieces)) __builtin_trap();
  // The vector kernels take the bulk past the text reader; the scalar
  // kernel leaves it all to the reader.
  const base64::Kernel best = base64::activeKernel();
  base64::useKernel(base64::Kernel::Scalar);
  Outcome scalar = decodeInPieces(body, seed);
  base64::useKernel(best);
  if (!same(scalar, pieces)) __builtin_trap();
  return 0;
}
