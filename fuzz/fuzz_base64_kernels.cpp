// The vector kernels against the scalar code: any text, cut anywhere, must
// decode to the same bytes or fail with the same message, and any bytes cut
// anywhere must encode to the same text. Most texts are a valid encoding
// with a few bytes changed, so that the kernels' blocks are reached and
// then stopped at every kind of place.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/base64.h"

namespace {

struct Outcome {
  bool ok;
  std::string message;
  std::string out;
  bool operator==(const Outcome&) const = default;
};

// Piece lengths taken in turn; an empty list means one piece.
size_t pieceAt(const std::vector<size_t>& cuts, size_t k, size_t whole) {
  return cuts.empty() ? whole : cuts[k % cuts.size()];
}

Outcome decodeInPieces(std::string_view text, const std::vector<size_t>& cuts) {
  base64::Decoder d;
  Outcome r{true, "", ""};
  Status st;
  for (size_t i = 0, k = 0; i < text.size() && st.ok(); ++k) {
    size_t piece = pieceAt(cuts, k, text.size());
    st = d.update(text.substr(i, piece), &r.out);
    i += piece;
  }
  if (st.ok()) st = d.finish();
  r.ok = st.ok();
  r.message = st.message();
  return r;
}

std::string encodeInPieces(std::string_view data, const std::vector<size_t>& cuts) {
  base64::Encoder e;
  std::string out;
  for (size_t i = 0, k = 0; i < data.size(); ++k) {
    size_t piece = std::min(pieceAt(cuts, k, data.size()), data.size() - i);
    // An exact copy, so that the sanitizer sees a read past the piece.
    std::vector<unsigned char> part(data.begin() + i, data.begin() + i + piece);
    e.update(part.data(), part.size(), &out);
    i += piece;
  }
  e.finish(&out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool fromEncoding = in.ConsumeBool();
  std::vector<size_t> cuts(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (size_t& c : cuts) c = in.ConsumeIntegralInRange<size_t>(1, 200);
  struct Edit {
    size_t at;
    char byte;
    bool insert;
  };
  std::vector<Edit> edits(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (Edit& e : edits) {
    e.at = in.ConsumeIntegral<uint16_t>();
    e.byte = static_cast<char>(in.ConsumeIntegral<uint8_t>());
    e.insert = in.ConsumeBool();
  }
  const std::string payload = in.ConsumeRemainingBytesAsString();

  const base64::Kernel best = base64::activeKernel();
  base64::useKernel(base64::Kernel::Scalar);
  std::string text = payload;
  if (fromEncoding) {
    text = base64::encode(payload);
    for (const Edit& e : edits) {
      if (text.empty()) break;
      size_t at = e.at % text.size();
      if (e.insert) {
        text.insert(at, 1, e.byte);
      } else {
        text[at] = e.byte;
      }
    }
  }
  const Outcome wantDecoded = decodeInPieces(text, cuts);
  const std::string wantEncoded = encodeInPieces(payload, cuts);

  for (base64::Kernel k : {base64::Kernel::Ssse3, base64::Kernel::Avx2, base64::Kernel::Avx512}) {
    if (!base64::kernelSupported(k)) continue;
    base64::useKernel(k);
    if (decodeInPieces(text, cuts) != wantDecoded) __builtin_trap();
    if (encodeInPieces(payload, cuts) != wantEncoded) __builtin_trap();
  }
  base64::useKernel(best);
  return 0;
}
