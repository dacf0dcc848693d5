// The headers of an answer that ferry reads besides its status line:
// Retry-After and Date, kept short, and the wait they ask for.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct AnswerHeaders {
  std::string retryAfter;  // "" where the answer had none
  std::string date;
};

// Keeps the header line's value in *headers when it is one of theirs,
// trimmed and cut to a few dozen bytes: both are a number or a date, so
// anything longer is neither.
void keepAnswerHeader(std::string_view line, AnswerHeaders* headers);

// How long Retry-After asks the client to wait: whole seconds, or an HTTP
// date counted from the answer's own Date where it has one (the server's
// clock and the client's need not agree), else from the local clock.
// The wait in seconds, 0 for a date already past; nothing for a value that
// is neither form (the header is then as good as absent).
std::optional<long long> retryAfterSeconds(std::string_view retryAfter, std::string_view date,
                                           std::time_t localNow);

}  // namespace http
