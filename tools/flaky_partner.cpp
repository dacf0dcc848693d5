/*
 * Decides for each request whether to fail it, break off its answer or leave it to the normal
 * handlers, and parses the options that steer this. The counts and the random generator persist
 * across requests and are shared by the server's threads under one mutex.
 */
#include "flaky_partner.h"

#include <cstdlib>

namespace exchange_server {

namespace {

constexpr size_t kMaxDiscardedBody = size_t{16} << 20;

bool parseShare(const std::string& text, double* share) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (text.empty() || *end != '\0' || !(value >= 0 && value <= 1)) return false;
  *share = value;
  return true;
}

bool parseCount(const std::string& text, int low, int high, int* count) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // A number too large for long comes back as its limit and so fails the range check. The end test
  // refuses trailing text such as "5x".
  if (text.empty() || *end != '\0' || value < low || value > high) return false;
  *count = static_cast<int>(value);
  return true;
}

}  // namespace

bool setFlakyOption(const std::string& name, const std::string& value, FlakyOptions* options) {
  if (name == "--fail-status") return parseCount(value, 100, 599, &options->failStatus);
  if (name == "--fail-share") return parseShare(value, &options->failShare);
  if (name == "--fail-first") return parseCount(value, 0, 1000000, &options->failFirst);
  if (name == "--drop-share") return parseShare(value, &options->dropShare);
  if (name == "--drop-first") return parseCount(value, 0, 1000000, &options->dropFirst);
  if (name == "--retry-after") {
    options->retryAfter = value;
    return !value.empty();
  }
  return false;
}

bool FlakyPartner::intervene(const FlakyOptions& options, const std::string& method,
                             const std::string& path, httplib::Response& res) {
  bool fail = false;
  bool drop = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Failed and dropped requests count too, so a retry moves on: with failFirst 2 and dropFirst
    // 1, requests 1 and 2 fail, 3 is cut and 4 is served, if both shares are 0.
    const int seen = ++seen_[method + " " + path];
    std::uniform_real_distribution<double> share(0, 1);
    // Draws lie in [0, 1), so a share of 0 never hits and a share of 1 always does.
    fail = seen <= options.failFirst || share(random_) < options.failShare;
    drop = !fail &&
           (seen <= options.failFirst + options.dropFirst || share(random_) < options.dropShare);
  }
  if (fail) {
    res.status = options.failStatus;
    if (!options.retryAfter.empty()) res.set_header("Retry-After", options.retryAfter);
    return true;
  }
  if (!drop) return false;
  // A length far beyond the one byte sent: the client sees the answer cut.
  res.set_content_provider(size_t{1} << 20, "application/json",
                           [](size_t offset, size_t, httplib::DataSink& sink) {
                             // The second call comes with offset 1 and returns false, which makes
                             // the library abandon the answer.
                             return offset == 0 && sink.write("\"", 1);
                           });
  return true;
}

void discardBody(const httplib::ContentReader& reader) {
  size_t read = 0;
  reader([&read](const char*, size_t size) {
    read += size;
    // Returning false stops the read; a body of exactly the cap still passes.
    return read <= kMaxDiscardedBody;
  });
}

}  // namespace exchange_server
