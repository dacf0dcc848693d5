#include "http/answer_headers.h"

#include <curl/curl.h>

#include <cctype>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace http {

namespace {

// A wait longer than this is as good as "not within this run"; the cap
// keeps the arithmetic far from overflow.
constexpr long long kLongestWait = 366LL * 24 * 3600;

// Both headers are a number or a date: anything longer is neither.
constexpr size_t kMaxKeptHeaderBytes = 64;

// Real reason phrases take a few words; a server may send one as long as
// libcurl's header limit, and every failed file logs it.
constexpr size_t kMaxReasonBytes = 100;

std::string keptReason(std::string_view reason) {
  if (reason.size() <= kMaxReasonBytes) return std::string(reason);
  return std::string(reason.substr(0, utf8::characterStart(reason, kMaxReasonBytes))) + "...";
}

std::optional<std::time_t> httpDate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::time_t when = curl_getdate(std::string(text).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return when;
}

std::optional<std::string> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return std::string(value.substr(0, kMaxKeptHeaderBytes));
}

}  // namespace

bool readStatusLine(std::string_view line, StatusLine* status) {
  if (line.substr(0, 5) != "HTTP/") return false;
  *status = {};
  if (line.size() > 5) status->majorVersion = line[5] - '0';
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return true;
  std::string_view rest = line.substr(space + 1);
  size_t k = 0;
  while (k < rest.size() && k < 3 && rest[k] >= '0' && rest[k] <= '9') {
    status->code = status->code * 10 + (rest[k] - '0');
    ++k;
  }
  if (k < rest.size() && rest[k] == ' ') {
    std::string_view reason = rest.substr(k + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
      reason.remove_suffix(1);
    }
    status->reason = keptReason(reason);
  }
  return true;
}

void keepAnswerHeader(std::string_view line, AnswerHeaders* headers) {
  if (auto value = headerValue(line, "retry-after")) {
    headers->retryAfter = std::move(*value);
  } else if (auto value = headerValue(line, "date")) {
    headers->date = std::move(*value);
  }
}

std::optional<long long> retryAfterSeconds(std::string_view retryAfter, std::string_view date,
                                           std::time_t localNow) {
  if (retryAfter.empty()) return std::nullopt;
  if (retryAfter.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    for (char c : retryAfter) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > kLongestWait) return kLongestWait;
    }
    return seconds;
  }
  const std::optional<std::time_t> until = httpDate(retryAfter);
  if (!until) return std::nullopt;
  const std::time_t from = httpDate(date).value_or(localNow);
  if (*until <= from) return 0;
  const long long wait = static_cast<long long>(*until) - static_cast<long long>(from);
  return wait > kLongestWait ? kLongestWait : wait;
}

}  // namespace http
