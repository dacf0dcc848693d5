// The base64 decoder on any text, whole and in pieces; and every byte string
// round-trips through the encoder.
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string whole;
  Status wholeStatus = base64::decode(text, &whole);
  base64::Decoder decoder;
  std::string pieces;
  Status st;
  for (size_t i = 0; i < text.size() && st.ok(); i += 5)
    st = decoder.update(text.substr(i, 5), &pieces);
  if (st.ok()) st = decoder.finish();
  if (st.ok() != wholeStatus.ok() || st.message() != wholeStatus.message()) __builtin_trap();
  if (st.ok() && pieces != whole) __builtin_trap();

  std::string encoded = base64::encode(text);
  if (encoded.size() != base64::encodedLength(text.size())) __builtin_trap();
  std::string back;
  if (!base64::decode(encoded, &back).ok() || back != text) __builtin_trap();
  return 0;
}
