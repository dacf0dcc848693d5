// The reader of an answer's head on any text. As a header line: a status
// line is told by its "HTTP/" alone, its code has at most three digits and
// its reason is cut short; a kept Retry-After or Date is short and starts
// past the blanks. As the two values, split at the first line break: the
// wait asked for is never negative nor past the longest, and a number of
// whole seconds is that number.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "http/answer_headers.h"

namespace {

constexpr long long kLongestWait = 366LL * 24 * 3600;  // as the reader caps it
constexpr size_t kMaxKept = 64;
constexpr size_t kMaxReason = 100 + 3;    // "..." marks a cut one
constexpr std::time_t kNow = 1767225600;  // 2026-01-01, for a date without a Date

void checkStatusLine(std::string_view line) {
  http::StatusLine status;
  const bool isStatus = http::readStatusLine(line, &status);
  if (isStatus != line.starts_with("HTTP/")) __builtin_trap();
  if (!isStatus) return;
  if (status.code < 0 || status.code > 999) __builtin_trap();
  if (status.reason.size() > kMaxReason) __builtin_trap();
  if (!status.reason.empty() && (status.reason.back() == '\r' || status.reason.back() == '\n')) {
    __builtin_trap();
  }
}

void checkKept(const std::string& value) {
  if (value.size() > kMaxKept) __builtin_trap();
  if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) __builtin_trap();
}

void checkWait(std::string_view retryAfter, std::string_view date) {
  const std::optional<long long> wait = http::retryAfterSeconds(retryAfter, date, kNow);
  if (!wait) {
    // Whole seconds are always a wait.
    if (!retryAfter.empty() && retryAfter.find_first_not_of("0123456789") == retryAfter.npos) {
      __builtin_trap();
    }
    return;
  }
  if (*wait < 0 || *wait > kLongestWait) __builtin_trap();
  if (retryAfter.size() <= 7 && retryAfter.find_first_not_of("0123456789") == retryAfter.npos) {
    const long long seconds = std::stoll(std::string(retryAfter));
    if (*wait != (seconds > kLongestWait ? kLongestWait : seconds)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkStatusLine(text);

  http::AnswerHeaders headers;
  http::keepAnswerHeader(text, &headers);
  checkKept(headers.retryAfter);
  checkKept(headers.date);
  checkWait(headers.retryAfter, headers.date);

  const size_t cut = text.find('\n');
  const std::string_view all(text);
  checkWait(all.substr(0, cut), cut == all.npos ? std::string_view() : all.substr(cut + 1));
  return 0;
}
