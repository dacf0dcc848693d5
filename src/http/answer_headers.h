// What ferry reads of an answer's head: its status line, and of its headers
// Retry-After and Date, kept short, and the wait they ask for.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// "HTTP/1.1 404 Not Found" taken apart.
struct StatusLine {
  int majorVersion = 1;
  long code = 0;       // 0 where the line has none
  std::string reason;  // cut short, at a character's start, past a hundred bytes
};

// Whether the header line is a status line ("HTTP/..."), which every answer
// starts with, interim and redirect ones included; *status gets its parts.
bool readStatusLine(std::string_view line, StatusLine* status);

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
