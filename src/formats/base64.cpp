/*
 * Turns bytes into base64 text and back, in pieces of any size. One process-wide kernel choice,
 * made on first use, decides which vector code takes the bulk of each call; table-driven scalar
 * code takes what that leaves. The encoder carries up to two bytes from one update to the next,
 * the decoder up to three 6-bit values along with its padding state and a running offset for
 * errors. Both need finish() after the last piece: the encoder to write its last partial group,
 * the decoder to notice text that stopped short.
 */
#include "formats/base64.h"

#include <array>
#include <cstring>

#include "formats/base64_kernels.h"

namespace base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Cannot clash with a decoded value, since those are 0 to 63.
constexpr unsigned char kInvalid = 0xFF;

// The inverse of kAlphabet. '=', CR and LF come out as kInvalid too, so the decoder must deal with
// them before it looks a character up.
constexpr std::array<unsigned char, 256> makeDecodeTable() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (unsigned i = 0; i < 64; ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  return t;
}
constexpr std::array<unsigned char, 256> kDecode = makeDecodeTable();

// The same table with each value already shifted into its place in a
// 24-bit group; bit 24 marks a character outside the alphabet.
constexpr uint32_t kBad = 1u << 24;
constexpr std::array<uint32_t, 256> makeShifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    t[c] = kDecode[c] == kInvalid ? kBad : uint32_t{kDecode[c]} << shift;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kD0 = makeShifted(18), kD1 = makeShifted(12),
                                    kD2 = makeShifted(6), kD3 = makeShifted(0);

// Every 12-bit value as its two characters: one lookup per half group.
constexpr std::array<std::array<char, 2>, 4096> makePairTable() {
  std::array<std::array<char, 2>, 4096> t{};
  // The high 6 bits give the first character: 0x4D6 is 19 and 22, "TW".
  for (unsigned v = 0; v < 4096; ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return t;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = makePairTable();

bool cpuHas(Kernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // may run before the library's own initialisation
  if (kernel == Kernel::Avx512) {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
  }
  if (kernel == Kernel::Avx2) return __builtin_cpu_supports("avx2");
  if (kernel == Kernel::Ssse3) return __builtin_cpu_supports("ssse3");
#endif
  return kernel == Kernel::Scalar;
}

Kernel bestKernel() {
  // Widest first, as the first one supported wins.
  for (Kernel k : {Kernel::Avx512, Kernel::Avx2, Kernel::Ssse3}) {
    if (cpuHas(k)) return k;
  }
  return Kernel::Scalar;
}

Kernel& currentKernel() {
  // Set on the first call, so the codec also works from another file's static initialiser. The
  // reference lets useKernel() replace it.
  static Kernel kernel = bestKernel();
  return kernel;
}

// The part that the kernel in use encodes or decodes; the scalar code does
// the rest.
size_t bulkEncode(const unsigned char* in, size_t groups, char* out) {
  switch (currentKernel()) {
    case Kernel::Avx512:
      return kernels::encodeAvx512(in, groups, out);
    case Kernel::Avx2:
      return kernels::encodeAvx2(in, groups, out);
    case Kernel::Ssse3:
      return kernels::encodeSsse3(in, groups, out);
    case Kernel::Scalar:
      break;
  }
  return 0;
}

// Returns characters taken, not bytes written. Callers rely on a multiple of 4, with 3 bytes
// written for each 4: the AVX2 kernel given 70 clean characters returns 64 and has written 48
// bytes.
size_t bulkDecode(const unsigned char* in, size_t n, unsigned char* out) {
  switch (currentKernel()) {
    case Kernel::Avx512:
      return kernels::decodeAvx512(in, n, out);
    case Kernel::Avx2:
      return kernels::decodeAvx2(in, n, out);
    case Kernel::Ssse3:
      return kernels::decodeSsse3(in, n, out);
    case Kernel::Scalar:
      break;
  }
  return 0;
}

// Decoded bytes go to a ByteBuffer, which skips the zero-fill, for a
// download's batches, and through this to a string for callers that keep
// them: the same calls as the ByteBuffer's.
struct StringOut {
  std::string* s;
  size_t size() const { return s->size(); }
  // The pointer is taken after the resize, which may move the string, and holds only until the
  // next growth.
  unsigned char* extend(size_t n) {
    size_t at = s->size();
    s->resize(at + n);
    return reinterpret_cast<unsigned char*>(s->data() + at);
  }
  void truncate(size_t n) { s->resize(n); }
  void append(const void* bytes, size_t n) { s->append(static_cast<const char*>(bytes), n); }
};

void appendGroups(const unsigned char* in, size_t groups, std::string* out) {
  size_t start = out->size();
  out->resize(start + groups * 4);
  encodeGroups(in, groups, out->data() + start);
}

}  // namespace

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Avx512:
      return "avx512vbmi";
    case Kernel::Avx2:
      return "avx2";
    case Kernel::Ssse3:
      return "ssse3";
    case Kernel::Scalar:
      break;
  }
  return "scalar";
}

bool kernelSupported(Kernel kernel) { return cpuHas(kernel); }

Kernel activeKernel() { return currentKernel(); }

void useKernel(Kernel kernel) {
  // An unsupported kernel is ignored and the current one stays, since running it would be an
  // illegal instruction.
  if (kernelSupported(kernel)) currentKernel() = kernel;
}

void encodeGroups(const unsigned char* in, size_t groups, char* out) {
  size_t bulk = bulkEncode(in, groups, out);
  in += bulk * 3;
  out += bulk * 4;
  for (size_t g = bulk; g < groups; ++g, in += 3, out += 4) {
    // "Man" is 0x4D616E; its halves 0x4D6 and 0x16E look up "TW" and "Fu".
    uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
}

// Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters, 0 bytes give 0.
uint64_t encodedLength(uint64_t n) { return (n + 2) / 3 * 4; }

void Encoder::update(const unsigned char* in, size_t n, std::string* out) {
  // Tops up a group left open by the last call. With 2 bytes pending and 5 new ones, one completes
  // that group, three are encoded straight from in and one is kept.
  while (pendingLen_ > 0 && pendingLen_ < 3 && n > 0) {
    pending_[pendingLen_++] = *in++;
    --n;
  }
  if (pendingLen_ == 3) {
    appendGroups(pending_, 1, out);
    pendingLen_ = 0;
  }
  size_t groups = n / 3;
  appendGroups(in, groups, out);
  in += groups * 3;
  // If bytes remain here, pending_ is empty, because the loop above leaves a group open only when
  // the input has run out. The two at most that remain therefore fit.
  n -= groups * 3;
  while (n-- > 0) pending_[pendingLen_++] = *in++;
}

// One byte left, "M", becomes "TQ=="; two, "Ma", become "TWE=". The bits missing from the last
// character are zero.
void Encoder::finish(std::string* out) {
  if (pendingLen_ == 0) return;
  uint32_t v = uint32_t{pending_[0]} << 16;
  if (pendingLen_ == 2) v |= uint32_t{pending_[1]} << 8;
  *out += kAlphabet[(v >> 18) & 63];
  *out += kAlphabet[(v >> 12) & 63];
  *out += pendingLen_ == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  *out += '=';
  pendingLen_ = 0;
}

// Keeps quadLen_ below 4 between calls: the fourth value writes the group's three bytes and
// empties it.
template <typename Out>
void Decoder::addValue(unsigned char v, Out& out) {
  quad_[quadLen_++] = v;
  if (quadLen_ == 4) {
    uint32_t w = (uint32_t{quad_[0]} << 18) | (uint32_t{quad_[1]} << 12) |
                 (uint32_t{quad_[2]} << 6) | quad_[3];
    unsigned char bytes[3] = {static_cast<unsigned char>(w >> 16),
                              static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
    out.append(bytes, 3);
    quadLen_ = 0;
  }
}

Status Decoder::illegalAt(uint64_t offset) const {
  return Status::error("illegal base64 data at input byte " + std::to_string(offset));
}

Status Decoder::update(std::string_view in, std::string* out) {
  StringOut text{out};
  return updateTo(in, text);
}

Status Decoder::update(std::string_view in, ByteBuffer* out) { return updateTo(in, *out); }

// Alternates between whole groups and single characters. In "TWFu\nTWFu" the fast path takes four
// characters, the slow path the newline, and the fast path the rest. A group broken by a line end
// goes through quad_ instead, and the fast path resumes once that is empty.
template <typename Out>
Status Decoder::updateTo(std::string_view in, Out& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // Fast path: whole groups of four alphabet characters, written straight
    // into the output.
    if (quadLen_ == 0 && !finished_ && !wantSecondPad_ && i + 4 <= n) {
      size_t start = out.size();
      // Room for the most that can come out, cut back below to what did.
      unsigned char* o = out.extend((n - i) / 4 * 3);
      unsigned char* const first = o;
      size_t bulk = bulkDecode(p + i, n - i, o);
      i += bulk;
      o += bulk / 4 * 3;
      while (i + 4 <= n) {
        // "TWFu" gives 19, 22, 5 and 46, combined to 0x4D616E. A bad character's bit 24 survives
        // the OR, so one test covers all four.
        uint32_t v = kD0[p[i]] | kD1[p[i + 1]] | kD2[p[i + 2]] | kD3[p[i + 3]];
        if (v & kBad) break;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        i += 4;
      }
      offset_ += static_cast<uint64_t>(o - first) / 3 * 4;
      out.truncate(start + static_cast<size_t>(o - first));
      // The fast path may have used up the input, and p[i] would then be past its end.
      if (i >= n) break;
    }

    unsigned char ch = p[i];
    uint64_t at = offset_;
    ++i;
    ++offset_;
    // Checked before the padding states, so line ends may also stand between two '=' and after
    // them.
    if (ch == '\r' || ch == '\n') continue;
    if (finished_) return illegalAt(at);
    if (wantSecondPad_) {
      if (ch != '=') return illegalAt(at);
      wantSecondPad_ = false;
      finished_ = true;
      continue;
    }
    if (ch == '=') {
      // A single value holds 6 bits, too few for a byte. Two values make one byte and need a
      // second '='; three make two bytes and end the text.
      if (quadLen_ < 2) return illegalAt(at);
      uint32_t v = (uint32_t{quad_[0]} << 18) | (uint32_t{quad_[1]} << 12);
      if (quadLen_ == 3) v |= uint32_t{quad_[2]} << 6;
      unsigned char bytes[2] = {static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8)};
      out.append(bytes, quadLen_ == 3 ? 2 : 1);
      if (quadLen_ == 3) {
        finished_ = true;
      } else {
        wantSecondPad_ = true;
      }
      quadLen_ = 0;
      continue;
    }
    unsigned char v = kDecode[ch];
    if (v == kInvalid) return illegalAt(at);
    addValue(v, out);
  }
  return Status();
}

size_t Decoder::updateAlphabet(std::string_view in, ByteBuffer* out) {
  // Returning 0 sends the caller to update(), which also judges what follows padding.
  if (currentKernel() == Kernel::Scalar || finished_ || wantSecondPad_) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  // A group begun in an earlier piece is finished first.
  for (; quadLen_ > 0 && i < n && kDecode[p[i]] != kInvalid; ++i, ++offset_) {
    addValue(kDecode[p[i]], *out);
  }
  // The group is still open: the input ended or another character came, and the kernel can only
  // start on a group boundary.
  if (quadLen_ > 0) return i;
  size_t start = out->size();
  size_t bulk = bulkDecode(p + i, n - i, out->extend((n - i) / 4 * 3));
  out->truncate(start + bulk / 4 * 3);
  offset_ += bulk;
  return i + bulk;
}

// "TWE" fails at offset 3, and "TQ=" for want of its second '='; empty text passes. Nothing is
// reset, so each text needs a new Decoder.
Status Decoder::finish() {
  if (wantSecondPad_ || quadLen_ != 0) return illegalAt(offset_);
  return Status();
}

std::string encode(std::string_view data) {
  std::string out;
  Encoder e;
  e.update(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &out);
  e.finish(&out);
  return out;
}

// After a failure, out keeps the bytes decoded before it. text must not view out's own contents,
// which are cleared first.
Status decode(std::string_view text, std::string* out) {
  out->clear();
  Decoder d;
  if (Status st = d.update(text, out); !st.ok()) return st;
  return d.finish();
}

}  // namespace base64
