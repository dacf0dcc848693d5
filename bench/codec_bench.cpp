// Throughput of the base64 codec with each kernel this CPU supports, both
// directions, through the calls ferry itself makes: encodeGroups for an
// upload, Decoder::update (with validation) into a reused ByteBuffer for a
// download. Figures are input bytes per second of CPU time over a buffer
// that stays in the cache, the way ferry's pieces do.
//
//   codec-bench [--kib N] [--mib-total M]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "formats/base64.h"

namespace {

// CPU time of this thread: the figures hold on a machine that is busy with
// other work too.
double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The best of a few rounds, each over `total` input bytes.
template <typename Step>
double bestRate(size_t pieceBytes, size_t total, Step step) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    double start = cpuSeconds();
    size_t done = 0;
    for (; done < total; done += pieceBytes) step();
    double rate = static_cast<double>(done) / (cpuSeconds() - start) / 1e9;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t kib = 192;
  size_t totalMib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--kib") == 0) kib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--mib-total") == 0) {
      totalMib = std::strtoul(argv[i + 1], nullptr, 10);
    }
  }
  const size_t groups = kib * 1024 / 3;
  std::string plain(groups * 3, '\0');
  std::mt19937_64 rng(1);
  for (char& c : plain) c = static_cast<char>(rng());
  const std::string text = base64::encode(plain);
  const size_t total = totalMib << 20;
  const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());

  std::printf("%-10s | %-16s | %-16s\n", "kernel", "encode GB/s", "decode GB/s");
  std::string encoded(text.size(), '\0');
  ByteBuffer decoded(plain.size());
  for (base64::Kernel k : {base64::Kernel::Scalar, base64::Kernel::Ssse3, base64::Kernel::Avx2,
                           base64::Kernel::Avx512}) {
    if (!base64::kernelSupported(k)) continue;
    base64::useKernel(k);
    double enc =
        bestRate(plain.size(), total, [&] { base64::encodeGroups(bytes, groups, encoded.data()); });
    bool ok = true;
    double dec = bestRate(text.size(), total, [&] {
      decoded.clear();
      base64::Decoder d;
      ok = ok && d.update(text, &decoded).ok() && d.finish().ok();
    });
    const std::string_view out(reinterpret_cast<const char*>(decoded.data()), decoded.size());
    if (!ok || encoded != text || out != plain) {
      std::fprintf(stderr, "codec-bench: %s gave a wrong result\n", base64::kernelName(k));
      return 1;
    }
    std::printf("%-10s | %16.2f | %16.2f\n", base64::kernelName(k), enc, dec);
  }
  return 0;
}
