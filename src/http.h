// The one HTTP client of a run: every request goes through send(), over one
// reused connection, with ferry's own redirect rules. Bodies stream both
// ways; nothing here holds a whole body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "status.h"

namespace http {

// An upload body whose length is known before it is sent. rewind() starts
// it again, for a redirect that keeps the body or a retry on a new
// connection.
struct BodySource {
  uint64_t length = 0;
  std::function<Status()> rewind;
  // Fills up to size bytes of buf and returns how many; 0 at the end. An
  // error in *error stops the request with that error.
  std::function<size_t(char* buf, size_t size, Status* error)> read;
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
  // already. Also asked when the connection closes, which can come after
  // send() returned (until the next send()): so it must not refer to the
  // request's own locals.
  std::function<bool()> shouldStop;
};

struct Response {
  long code = 0;
  std::string status;  // "404 Not Found": code and reason phrase
  // Set when send() failed before any HTTP answer and before anything of
  // the request went out (name resolution, connect, TLS, proxy, a key that
  // cannot go into a header): the failure cannot depend on what the
  // request carried, so every other request would meet it too.
  bool noAnswer = false;
  // Set when send() failed because the request's own URL could not be
  // used; nothing went out.
  bool urlRefused = false;
};

struct Connection;  // the libcurl handle and its per-request state

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request, following redirects, and fills *response with the
  // last answer's status. Fails only on what stops the exchange: a URL or
  // key that cannot be used or a transport failure (Code::Transport), a
  // redirect ferry does not follow (Code::Refused), the caller's stop
  // (Code::Stopped), a sink's or source's own error; a status other than
  // 200 is the caller's to judge.
  Status send(const Request& request, Response* response);

  // Whether every option ferry set took, and the first that did not.
  const Status& setup() const { return setup_; }

 private:
  Status setup_;
  std::unique_ptr<Connection> conn_;
};

// The client shared by every request of the run, so that the connection
// stays open from one request to the next.
Client& sharedClient();

// Sets up the shared client at start-up. Every option that ferry's safety
// rests on (protocols, certificate checks, time limits, its own handling of
// bodies and redirects) must take: otherwise the run stops here rather than
// run less safely than it promises.
Status requireSafeClient();

}  // namespace http
