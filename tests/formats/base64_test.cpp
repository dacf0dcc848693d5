// base64 on every kernel this CPU has, each against the portable code: the
// standard vectors, every length around the kernels' blocks, every byte at
// every place, a text cut into pieces at every boundary; each kernel
// writing only the groups it reports and reading nothing past its input;
// and the padding, line break and bad-byte rules, with the same error at
// the same offset on all of them.
#include "formats/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "formats/base64_kernels.h"
#include "param_name.h"

namespace base64 {
// Found by GoogleTest through the kernel's namespace: a failing case names
// its kernel instead of a number.
void PrintTo(Kernel kernel, std::ostream* os) { *os << kernelName(kernel); }
}  // namespace base64

namespace {

using base64::Kernel;

const Kernel kKernels[] = {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2, Kernel::Avx512};

// Runs a test on one kernel and puts the chosen one back afterwards. A
// kernel this CPU lacks is skipped.
class KernelTest {
 protected:
  void use(Kernel kernel) {
    if (!base64::kernelSupported(kernel)) {
      GTEST_SKIP() << "this CPU has no " << base64::kernelName(kernel);
    }
    base64::useKernel(kernel);
  }
  ~KernelTest() { base64::useKernel(saved_); }

 private:
  Kernel saved_ = base64::activeKernel();
};

class Base64 : public KernelTest, public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override { use(GetParam()); }
};

std::string kernelTestName(const ::testing::TestParamInfo<Kernel>& info) {
  return base64::kernelName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Base64, ::testing::ValuesIn(kKernels), kernelTestName);

// RFC 4648, section 10.
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST_P(Base64, Rfc4648Vectors) {
  for (const auto& [plain, encoded] : kVectors) {
    EXPECT_EQ(base64::encode(plain), encoded);
    EXPECT_EQ(base64::encodedLength(plain.size()), encoded.size());
    std::string out;
    ASSERT_TRUE(base64::decode(encoded, &out).ok()) << encoded;
    EXPECT_EQ(out, plain);
  }
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// What the portable code makes of text, as the reference for the kernels.
struct Decoded {
  bool ok;
  std::string message;
  std::string bytes;
  bool operator==(const Decoded&) const = default;
};

Decoded decodeInPieces(std::string_view text, size_t piece) {
  base64::Decoder d;
  Decoded r{true, "", ""};
  Status st;
  for (size_t i = 0; i < text.size() && st.ok(); i += piece) {
    st = d.update(text.substr(i, piece), &r.bytes);
  }
  if (st.ok()) st = d.finish();
  r.ok = st.ok();
  r.message = st.message();
  return r;
}

Decoded scalarDecode(std::string_view text, size_t piece) {
  Kernel saved = base64::activeKernel();
  base64::useKernel(Kernel::Scalar);
  Decoded r = decodeInPieces(text, piece);
  base64::useKernel(saved);
  return r;
}

// Pieces of every small size, so partial groups cross every boundary, over a
// text long enough for the kernels' blocks.
TEST_P(Base64, StreamsAcrossPieceBoundaries) {
  const std::string data = randomBytes(1000, 7);
  const std::string whole = base64::encode(data);
  for (size_t piece = 1; piece <= 11; ++piece) {
    base64::Encoder enc;
    std::string encoded;
    for (size_t i = 0; i < data.size(); i += piece) {
      std::string_view part = std::string_view(data).substr(i, piece);
      enc.update(reinterpret_cast<const unsigned char*>(part.data()), part.size(), &encoded);
    }
    enc.finish(&encoded);
    EXPECT_EQ(encoded, whole) << "piece " << piece;
    EXPECT_EQ(decodeInPieces(whole, piece), (Decoded{true, "", data})) << "piece " << piece;
  }
}

// Every length around the kernels' block sizes, through encodeGroups with
// exactly sized buffers: the sanitizer build catches a read or write past
// them.
TEST_P(Base64, EncodesEveryLengthLikeTheScalarCode) {
  const std::string data = randomBytes(300, 11);
  for (size_t n = 0; n <= data.size(); ++n) {
    std::string_view part = std::string_view(data).substr(0, n);
    std::string expected;
    {
      Kernel saved = base64::activeKernel();
      base64::useKernel(Kernel::Scalar);
      expected = base64::encode(part);
      base64::useKernel(saved);
    }
    EXPECT_EQ(base64::encode(part), expected) << "length " << n;

    std::vector<unsigned char> in(part.begin(), part.end());
    std::vector<char> out(n / 3 * 4);
    base64::encodeGroups(in.data(), n / 3, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), expected.substr(0, n / 3 * 4)) << "length " << n;
  }
}

// Every byte value at every place of a text two AVX2 blocks long, whole and
// cut in pieces: same bytes, same error at the same offset as the scalar
// code.
TEST_P(Base64, DecodesEveryByteAtEveryPlaceLikeTheScalarCode) {
  const std::string valid = base64::encode(randomBytes(48, 3));
  ASSERT_EQ(valid.size(), 64u);
  int errors = 0;
  for (size_t at = 0; at < valid.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      std::string text = valid;
      text[at] = static_cast<char>(c);
      text += valid;  // the kernels must restart after what stopped them
      for (size_t piece : {text.size(), size_t{13}}) {
        Decoded got = decodeInPieces(text, piece);
        Decoded want = scalarDecode(text, piece);
        if (got != want && ++errors <= 5) {
          ADD_FAILURE() << "byte " << c << " at " << at << ", pieces of " << piece << ": "
                        << got.message << " / " << want.message;
        }
      }
    }
  }
  EXPECT_EQ(errors, 0);
}

// The kernels called directly, for what the codec's own calls cannot show:
// out has room for exactly what is asked, so a kernel writes nothing past
// the groups it reports, and reads nothing past its exactly sized input
// (the sanitizer build sees that).
struct KernelCalls {
  const char* name;
  Kernel kernel;
  size_t blockChars;
  size_t (*encode)(const unsigned char*, size_t, char*);
  size_t (*decode)(const unsigned char*, size_t, unsigned char*);
};

const KernelCalls kKernelCalls[] = {
    {"ssse3", Kernel::Ssse3, 16, base64::kernels::encodeSsse3, base64::kernels::decodeSsse3},
    {"avx2", Kernel::Avx2, 32, base64::kernels::encodeAvx2, base64::kernels::decodeAvx2},
    {"avx512vbmi", Kernel::Avx512, 64, base64::kernels::encodeAvx512,
     base64::kernels::decodeAvx512},
};

void PrintTo(const KernelCalls& k, std::ostream* os) { *os << k.name; }

class Base64Kernel : public ::testing::TestWithParam<KernelCalls> {
 protected:
  void SetUp() override {
    if (!base64::kernelSupported(GetParam().kernel)) GTEST_SKIP() << "this CPU lacks it";
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, Base64Kernel, ::testing::ValuesIn(kKernelCalls), ParamName());

// What the output buffers hold before a kernel runs.
constexpr char kUntouched = '\xa5';

template <class T>
bool untouchedFrom(const std::vector<T>& out, size_t from) {
  return std::all_of(out.begin() + static_cast<long>(from), out.end(),
                     [](T c) { return c == static_cast<T>(kUntouched); });
}

// Every length up to several blocks of every kernel, then a bad character
// at every place: a kernel takes every whole block before the first bad
// one, and writes 3 bytes per 4 characters taken, nothing more.
TEST_P(Base64Kernel, DecodeWritesOnlyTheBlocksItTakes) {
  const KernelCalls& k = GetParam();
  const std::string data = randomBytes(300, 5);
  const std::string text = base64::encode(data);
  auto decode = [&](std::string_view chars, size_t* taken) {
    std::vector<unsigned char> in(chars.begin(), chars.end());
    std::vector<unsigned char> out(chars.size() / 4 * 3 + 64,
                                   static_cast<unsigned char>(kUntouched));
    *taken = k.decode(in.data(), in.size(), out.data());
    return out;
  };
  for (size_t n = 0; n <= text.size(); ++n) {
    size_t taken = 0;
    std::vector<unsigned char> out = decode(std::string_view(text).substr(0, n), &taken);
    ASSERT_EQ(taken, n / k.blockChars * k.blockChars) << "length " << n;
    ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(taken / 4 * 3)),
              data.substr(0, taken / 4 * 3))
        << "length " << n;
    ASSERT_TRUE(untouchedFrom(out, taken / 4 * 3)) << "length " << n;
  }
  for (size_t at = 0; at < text.size(); ++at) {
    std::string bad = text;
    bad[at] = '=';
    size_t taken = 0;
    std::vector<unsigned char> out = decode(bad, &taken);
    ASSERT_EQ(taken, at / k.blockChars * k.blockChars) << "bad at " << at;
    ASSERT_TRUE(untouchedFrom(out, taken / 4 * 3)) << "bad at " << at;
  }
}

TEST_P(Base64Kernel, EncodeWritesOnlyTheGroupsItReports) {
  const KernelCalls& k = GetParam();
  const std::string data = randomBytes(300, 9);
  const std::string text = base64::encode(data);
  for (size_t groups = 0; groups <= data.size() / 3; ++groups) {
    std::vector<unsigned char> in(data.begin(), data.begin() + static_cast<long>(groups * 3));
    std::vector<char> out(groups * 4 + 64, kUntouched);
    size_t done = k.encode(in.data(), groups, out.data());
    ASSERT_LE(done, groups);
    ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(done * 4)),
              text.substr(0, done * 4))
        << groups << " groups";
    ASSERT_TRUE(untouchedFrom(out, done * 4)) << groups << " groups";
  }
}

// count copies of the 3 bytes that 4 equal characters decode to.
std::string groups(const char* bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s.append(bytes, 3);
  return s;
}

struct DecodeCase {
  const char* name;
  std::string text;
  std::string plain;  // when it decodes
  std::string error;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kDecodeCases[] = {
    {"crlf_skipped", "Zm9v\r\nYmFy\n", "foobar", ""},
    {"newline_in_padding", "Zg=\n=", "f", ""},
    {"newline_after_padding", "Zg==\r\n", "f", ""},
    {"leftover_bits", "Zh==", "f", ""},
    {"no_padding", "Zg", "", "illegal base64 data at input byte 2"},
    {"half_padding", "Zg=", "", "illegal base64 data at input byte 3"},
    {"data_after_padding", "Zg==Zg==", "", "illegal base64 data at input byte 4"},
    {"early_padding", "Z===", "", "illegal base64 data at input byte 1"},
    {"space", "Zm9v YmFy", "", "illegal base64 data at input byte 4"},
    {"url_alphabet", "-_-_", "", "illegal base64 data at input byte 0"},
    {"padding_only", "====", "", "illegal base64 data at input byte 0"},
    // Long enough for the kernels: the characters at the ends of the
    // alphabet's ranges, and errors deep inside a block.
    {"long_slashes", std::string(64, '/'), std::string(48, '\xff'), ""},
    {"long_pluses", std::string(64, '+'), groups("\xfb\xef\xbe", 16), ""},
    {"long_range_ends",
     std::string(64, 'A') + std::string(64, 'Z') + std::string(64, 'a') + std::string(64, 'z') +
         std::string(64, '0') + std::string(64, '9'),
     groups("\0\0\0", 16) + groups("\x65\x96\x59", 16) + groups("\x69\xa6\x9a", 16) +
         groups("\xcf\x3c\xf3", 16) + groups("\xd3\x4d\x34", 16) + groups("\xf7\xdf\x7d", 16),
     ""},
    {"long_space", std::string(45, 'A') + " AAA", "", "illegal base64 data at input byte 45"},
    {"long_padding_inside", std::string(40, 'A') + "AA==" + std::string(40, 'A'), "",
     "illegal base64 data at input byte 44"},
    {"long_high_byte", std::string(70, 'A') + "\xc3\xa9", "",
     "illegal base64 data at input byte 70"},
    {"long_lines", std::string(76, 'A') + "\r\n" + std::string(76, 'A') + "\r\n",
     std::string(114, '\0'), ""},
};

class Base64Decode : public KernelTest,
                     public ::testing::TestWithParam<std::tuple<Kernel, DecodeCase>> {
 protected:
  void SetUp() override { use(std::get<0>(GetParam())); }
};

TEST_P(Base64Decode, FollowsThePaddingRules) {
  const DecodeCase& c = std::get<1>(GetParam());
  std::string out;
  Status st = base64::decode(c.text, &out);
  if (!c.error.empty()) {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), c.error);
    return;
  }
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(out, c.plain);
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode,
                         ::testing::Combine(::testing::ValuesIn(kKernels),
                                            ::testing::ValuesIn(kDecodeCases)),
                         [](const auto& info) {
                           return std::string(base64::kernelName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
