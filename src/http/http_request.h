// What one HTTP request carries: its method, URL and key, the body it
// streams out, the sink its answer streams into, and its caller's progress
// and stop callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"

namespace http {

// An upload body whose length is known before it is sent. rewind() starts
// it again, for a redirect that keeps the body, a retry, or a new connection
// after the reused one closed while only part of the body had gone out.
struct BodySource {
  uint64_t length = 0;
  std::function<Status()> rewind;
  // Fills up to size bytes of buf and returns how many; 0 at the end. An
  // error in *error stops the request with that error.
  std::function<size_t(char* buf, size_t size, Status* error)> read;
  // Called once the body has gone out whole, before each wait for the
  // answer: the caller's own work, which then does not wait for the answer.
  // It must not use the client.
  std::function<void()> whileAnswerAwaited;
};

// Receives the body of a 200 answer piece by piece. An error stops the
// request with that error.
using BodySink = std::function<Status(const char* data, size_t size)>;

// Bytes of an answer that ferry reads without using them: a body it has no
// use for (an upload's, a commit's, an error's, a redirect's) or what
// follows the value it reads. Past this the answer is cut off and its
// connection dropped, so an endless answer cannot hold the run; the answer
// counts as it is (its status, the value read).
constexpr uint64_t kMaxUnusedAnswer = uint64_t{64} << 10;

struct Request {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;     // the text before it is read as a URL reference
  std::string apiKey;
  BodySource* body = nullptr;  // sent as application/json
  BodySink sink;               // without one, the body is discarded
  // How many of the bytes given to the sink it had no use for so far (what
  // follows the value it reads); they count against kMaxUnusedAnswer.
  std::function<uint64_t()> unusedBytes;
  // The request in flight has moved done of total bytes as they go over the
  // wire (total 0: unknown). Called from libcurl's progress callback, often.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Asked about once a second while the request runs: true abandons it and
  // send() fails with Code::Stopped. An upload whose body went out whole gets
  // a short grace for its answer first, since the server may have the file
  // already. Asked only while send() runs.
  std::function<bool()> shouldStop;
};

}  // namespace http
