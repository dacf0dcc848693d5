// The one HTTP client of a run: every request goes through send(), over one
// reused connection, with ferry's own redirect rules. Bodies stream both
// ways; nothing here holds a whole body.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "console/console.h"
#include "http/answer_headers.h"
#include "http/http_request.h"

namespace http {

struct Response {
  long code = 0;
  std::string status;  // "404 Not Found": code and reason phrase
  // Set when send() failed before any HTTP answer and before anything of
  // the request went out (name resolution, connect, TLS, proxy, a key that
  // cannot go into a header): the failure cannot depend on what the
  // request carried, so every other request would meet it too.
  bool noAnswer = false;
  // With noAnswer: the request could not be made at all (a client not set
  // up, a key that cannot go into a header); no later try would fare better.
  bool cannotSend = false;
  // Set when send() failed because the request's own URL could not be
  // used; nothing went out.
  bool urlRefused = false;
  // Set when send() failed because a request went out and no status line
  // came back within the low-speed limit, or before the connection closed:
  // the server took it and is silent.
  bool silent = false;
  // The request that got the final answer carried the key: no redirect on
  // the way left it behind.
  bool keySent = false;
  AnswerHeaders headers;  // the last answer's Retry-After and Date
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

  // -v: from now on each request is traced on the console's standard error.
  void traceToStandardError(Console& console);

  // Whether every option ferry set took, and the first that did not. Every
  // option that ferry's safety rests on (protocols, certificate checks, time
  // limits, its own handling of bodies and redirects) must take: otherwise
  // the run stops at start-up rather than run less safely than it promises.
  const Status& setup() const { return setup_; }

 private:
  Status setup_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace http
