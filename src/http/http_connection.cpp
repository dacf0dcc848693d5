#include "http/http_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "base/time_scale.h"
#include "http/answer_headers.h"
#include "http/curl_options.h"
#include "http/http_environment.h"
#include "http/status_phrases.h"

namespace http {

namespace {

constexpr long kHandshakeTimeoutSeconds = 10;
constexpr long kAnswerGraceAfterStopSeconds = 15;
// A compressed answer decodes to at least about as many bytes as it takes
// on the wire. One that arrives but decodes to nothing (empty blocks) would
// never reach kMaxUnusedAnswer, nor trip the low-speed limit: it is cut off
// once its bytes run this far ahead of what they decoded to.
constexpr uint64_t kMaxUndecoded = uint64_t{1} << 20;

// The request's URL, method, headers and body length on curl; returns the
// header list, which the caller frees once the request is done.
curl_slist* setRequest(Options& options, const std::string& method, const std::string& url,
                       const std::string& auth, const BodySource* body,
                       const char* upperCaseProxy) {
  options.set(CURLOPT_URL, url.c_str()).set(CURLOPT_PROXY, upperCaseHttpProxy(url, upperCaseProxy));
  curl_slist* headers = nullptr;
  if (!auth.empty()) headers = curl_slist_append(headers, ("Authorization: " + auth).c_str());
  // No "Expect: 100-continue": it would cost a round trip per upload.
  headers = curl_slist_append(headers, "Expect:");
  if (method == "POST") {
    options.set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr))
        .set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr))
        .set(CURLOPT_POSTFIELDSIZE_LARGE,
             static_cast<curl_off_t>(body != nullptr ? body->length : 0));
    headers = curl_slist_append(headers, "Content-Type: application/json");
  } else {
    options.set(CURLOPT_HTTPGET, 1L)
        .set(CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  }
  options.set(CURLOPT_HTTPHEADER, headers);
  return headers;
}

}  // namespace

size_t Connection::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<Connection*>(self);
  std::string_view line(data, size * count);
  StatusLine status;
  if (readStatusLine(line, &status)) {
    c->state.majorVersion = status.majorVersion;
    c->state.code = status.code;
    c->state.reason = std::move(status.reason);
    c->state.headers = {};
    // "102 Processing" and its kin promise an answer; they are not one.
    c->state.finalStatus = c->state.code >= 200;
  } else {
    keepAnswerHeader(line, &c->state.headers);
  }
  return size * count;
}

size_t Connection::onBody(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<Connection*>(self);
  size_t n = size * count;
  c->state.decoded += n;
  const bool used = c->state.code == 200 && c->state.sink != nullptr && *c->state.sink;
  if (used) {
    Status st = (*c->state.sink)(data, n);
    if (!st.ok()) {
      c->state.sinkError = st;
      return 0;
    }
    c->state.unused = *c->state.sinkUnused ? (*c->state.sinkUnused)() : 0;
  } else {
    c->state.unused += n;
  }
  if (c->state.unused > kMaxUnusedAnswer) {
    c->state.cutOff = true;  // libcurl drops a connection whose answer was cut short
    return 0;
  }
  return n;
}

size_t Connection::onRead(char* buf, size_t size, size_t count, void* self) {
  auto* c = static_cast<Connection*>(self);
  Status error;
  size_t n = c->state.source->read(buf, size * count, &error);
  if (!error.ok()) {
    c->state.sourceError = error;
    return CURL_READFUNC_ABORT;
  }
  c->state.bodyRead += n;
  return n;
}

// ferry starts a body again itself, for a redirect or a retry; libcurl asks
// only to send a request again on a fresh connection when the one it reused
// closed before any answer. A body that went out whole may be stored by the
// server already: the request fails unanswered instead, rather than deliver
// a file twice. Part of a body is no file, and may go again.
int Connection::onSeek(void* self, curl_off_t offset, int origin) {
  auto* c = static_cast<Connection*>(self);
  if (offset != 0 || origin != SEEK_SET || c->state.source == nullptr)
    return CURL_SEEKFUNC_CANTSEEK;
  if (c->state.bodyRead >= c->state.source->length) {
    c->state.resendRefused = true;
    return CURL_SEEKFUNC_FAIL;
  }
  Status st = c->state.source->rewind();
  if (!st.ok()) {
    c->state.sourceError = st;
    return CURL_SEEKFUNC_FAIL;
  }
  c->state.bodyRead = 0;
  return CURL_SEEKFUNC_OK;
}

// A connection that a stop abandons is reset, not closed in order: the
// kernel then drops what is still in its send buffer instead of delivering
// the rest of a body after ferry gave up on the answer. (A server that has
// the whole body already may still store it.)
int Connection::onCloseSocket(void* self, curl_socket_t socket) {
  const auto* c = static_cast<Connection*>(self);
  if (c->state.stopSeen || c->stopAsked()) {
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  return ::close(socket);
}

// libcurl has no limit for the TLS handshake alone (its connect limit covers
// connecting and handshake together), and it reports no times until both are
// done. OpenSSL itself says when a handshake starts and ends.
CURLcode Connection::onSslContext(CURL*, void* sslContext, void* self) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_app_data(ctx, self);
  SSL_CTX_set_info_callback(ctx, &Connection::onSslInfo);
  return CURLE_OK;
}

void Connection::onSslInfo(const SSL* ssl, int where, int) {
  auto* c = static_cast<Connection*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (c == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !c->state.inHandshake) {
    c->state.inHandshake = true;
    c->state.handshakeStarted = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
    c->state.inHandshake = false;
    if (c->trace) trace::writeSession(c->traced, ssl);
  }
}

// performWaking() has libcurl call this at least once a run second. A stop
// abandons the request at once, except an upload whose body went out whole:
// the server may have the file already, and abandoning its answer would
// leave a delivered file in the outbox to be sent again. That answer gets a
// short grace.
int Connection::onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                           curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* c = static_cast<Connection*>(self);
  if (c->state.progress != nullptr && *c->state.progress) {
    (*c->state.progress)(uploadTotal > 0 ? uploaded : downloaded,
                         uploadTotal > 0 ? uploadTotal : downloadTotal);
  }
  const auto now = std::chrono::steady_clock::now();
  if (c->stopAsked()) {
    if (!c->state.stopSeen) {
      c->state.stopSeen = true;
      c->state.stopSeenAt = now;
    }
    const bool bodySent = c->state.source != nullptr && uploadTotal > 0 && uploaded >= uploadTotal;
    if (!bodySent) return 1;
    if (now - c->state.stopSeenAt > runSeconds(kAnswerGraceAfterStopSeconds)) return 1;
  }
  if (downloaded > 0 && static_cast<uint64_t>(downloaded) > c->state.decoded + kMaxUndecoded) {
    c->state.cutOff = true;
    return 1;
  }
  if (c->state.inHandshake &&
      now - c->state.handshakeStarted > runSeconds(kHandshakeTimeoutSeconds)) {
    c->state.handshakeTimedOut = true;
    return 1;
  }
  // The low-speed clock runs once the request is about to go out:
  // connecting and the handshake have limits of their own.
  const auto moved = static_cast<uint64_t>(downloaded + uploaded);
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(c->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0) {
    c->state.lowSpeed.restart(now, moved);
  } else if (c->state.lowSpeed.tooSlow(now, moved)) {
    c->state.tooSlow = true;
    return 1;
  }
  return 0;
}

// curl_easy_perform() as libcurl does it, but waking every run second rather
// than every real one, so that the stop and the limits above are looked at
// as often on any time scale. The multi handle keeps the connection for the
// next request.
CURLcode Connection::performWaking() {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  const auto wake = std::chrono::duration_cast<std::chrono::milliseconds>(runSeconds(1));
  CURLMcode mc = CURLM_OK;
  int running = 1;
  while (mc == CURLM_OK && running > 0) {
    mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running > 0) {
      mc = awaitAnswer(static_cast<int>(wake.count()));
    }
  }
  // As curl_easy_perform() reports a failure of its own multi handle.
  CURLcode rc = mc == CURLM_OK              ? CURLE_OK
                : mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                            : CURLE_BAD_FUNCTION_ARGUMENT;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (mc == CURLM_OK && msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
      rc = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi, curl);
  return rc;
}

void Connection::start(BodySource* body, const Request& request) {
  state = RequestState{};
  state.sink = &request.sink;
  state.sinkUnused = &request.unusedBytes;
  state.progress = &request.progress;
  state.shouldStop = request.shouldStop;
  state.source = body;
  state.lowSpeed.restart(std::chrono::steady_clock::now(), 0);
  errorBuffer[0] = '\0';
}

Status Connection::perform(const std::string& method, const std::string& url,
                           const std::string& auth, BodySource* body, const Request& request) {
  start(body, request);
  // A request that libcurl would send with a previous request's URL or
  // method must not go out at all.
  Options options(curl);
  curl_slist* headers = setRequest(options, method, url, auth, body, upperCaseProxy);
  Status ready = options.status();
  if (ready.ok() && body != nullptr) ready = body->rewind();
  traced.console = trace;
  traced.sent = traced.received = 0;
  CURLcode rc = ready.ok() ? performWaking() : CURLE_OK;
  if (trace && ready.ok()) {
    trace::write(traced, '*',
                 "body: " + std::to_string(traced.sent) + " bytes sent, " +
                     std::to_string(traced.received) + " bytes received");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (!ready.ok()) {
    if (!options.status().ok()) return Status::error(ready.message(), Status::Code::Transport);
    return ready;  // the body's own error
  }
  if (rc == CURLE_OK) return Status();
  // What followed the answer's use was left unread; the answer stands.
  if ((rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) && state.cutOff &&
      !stopAsked()) {
    return Status();
  }
  return failureOf(rc);
}

Status Connection::failureOf(CURLcode rc) {
  if (stopAsked()) return Status::error("stopped", Status::Code::Stopped);
  if (!state.sinkError.ok()) return state.sinkError;
  if (!state.sourceError.ok()) return state.sourceError;
  // libcurl marks the moment the request is about to go out (connection,
  // proxy tunnel and TLS all done); a failure before it cannot depend on
  // the request, unless the URL itself is at fault.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  state.urlRefused =
      pretransfer == 0 && (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL);
  state.nothingSent = pretransfer == 0 && rc != CURLE_URL_MALFORMAT &&
                      rc != CURLE_UNSUPPORTED_PROTOCOL && rc != CURLE_OUT_OF_MEMORY &&
                      !state.resendRefused;
  // The low-speed limit ran out before a final status line, or the
  // connection closed before any answer: whatever the server does with the
  // request, it says nothing. An interim 1xx every so often would otherwise
  // cost a wait per file.
  state.silent =
      (state.tooSlow && !state.finalStatus) || rc == CURLE_GOT_NOTHING || state.resendRefused;
  if (state.resendRefused) {
    return Status::error(std::string(curl_easy_strerror(CURLE_GOT_NOTHING)) +
                             ": the connection closed after the whole body went out",
                         Status::Code::Transport);
  }
  if (state.handshakeTimedOut) {
    return Status::error("TLS handshake timeout", Status::Code::Transport);
  }
  if (state.tooSlow) return Status::error(LowSpeedRule::message(), Status::Code::Transport);
  std::string message = curl_easy_strerror(rc);
  if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer;
  return Status::error(message, Status::Code::Transport);
}

std::string Connection::statusText() const {
  // HTTP/2 and later carry no reason phrase.
  std::string phrase =
      state.majorVersion >= 2 || state.reason.empty() ? reasonPhrase(state.code) : state.reason;
  std::string text = std::to_string(state.code);
  if (!phrase.empty()) text += " " + phrase;
  return text;
}

}  // namespace http
