// One request and its answer on the client's libcurl handle: the callbacks
// that stream the body both ways, watch the stop, the handshake and the
// answer's size, and the status as ferry reports it. The client alone uses
// this; it follows redirects on top.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "http/answer_headers.h"
#include "http/http_environment.h"
#include "http/http_request.h"
#include "http/http_trace.h"
#include "http/low_speed.h"

namespace http {

// What one request sets and its answer leaves, until the next request
// starts with a new one.
struct RequestState {
  long code = 0;             // of the last status line, interim (1xx) ones included
  bool finalStatus = false;  // a status line other than an interim 1xx came
  int majorVersion = 1;
  std::string reason;
  AnswerHeaders headers;  // of the last answer
  const BodySink* sink = nullptr;
  const std::function<uint64_t()>* sinkUnused = nullptr;
  const std::function<void(uint64_t, uint64_t)>* progress = nullptr;
  // The request's own: asked while it runs, and forgotten when it ends.
  std::function<bool()> shouldStop;
  BodySource* source = nullptr;
  uint64_t bodyRead = 0;       // bytes of the body handed to libcurl since it last started
  bool resendRefused = false;  // libcurl would have sent a body that went out whole again
  uint64_t unused = 0;         // bytes of this answer read but not used
  uint64_t decoded = 0;        // bytes of this answer's body, decoded
  bool cutOff = false;         // the answer went on past kMaxUnusedAnswer
  Status sinkError;
  Status sourceError;
  bool inHandshake = false;
  std::chrono::steady_clock::time_point handshakeStarted;
  bool handshakeTimedOut = false;
  bool stopSeen = false;  // a stop came while the last request ran
  std::chrono::steady_clock::time_point stopSeenAt;
  LowSpeedRule lowSpeed;
  bool tooSlow = false;      // the low-speed rule ended the request
  bool nothingSent = false;  // the last failure came before the request went out
  bool urlRefused = false;   // libcurl could not use the last request's URL
  // The request went out, and no final status line came back in time, or
  // before the connection closed.
  bool silent = false;
};

// A request URL as given, and as requestUrl() made it fit to send.
struct UrlChecked {
  std::string given;
  std::string sent;
};

struct Connection {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;  // runs each request of curl, and keeps its connection
  // HTTP_PROXY where ferry honours it, read once: the run's environment
  // stays as it started.
  const char* upperCaseProxy = upperCaseHttpProxy();
  UrlChecked lastUrl;  // the last URL checked, which most requests repeat
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Console* trace = nullptr;    // -v: where the trace goes
  trace::RequestTrace traced;  // this request's trace
  RequestState state;          // of the request in flight, or the last one

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onRead(char* buf, size_t size, size_t count, void* self);
  static int onSeek(void* self, curl_off_t offset, int origin);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int onCloseSocket(void* self, curl_socket_t socket);
  static CURLcode onSslContext(CURL*, void* sslContext, void* self);
  static void onSslInfo(const SSL* ssl, int where, int ret);

  CURLcode performWaking();
  // curl_multi_poll, after the body's work for the wait once it went out.
  CURLMcode awaitAnswer(int timeoutMs) {
    curl_off_t uploaded = 0;
    BodySource* source = state.source;
    if (source != nullptr && source->whileAnswerAwaited &&
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        static_cast<uint64_t>(uploaded) >= source->length) {
      source->whileAnswerAwaited();
    }
    return curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr);
  }
  // Sends the request and takes its answer, the redirect rules aside.
  Status perform(const std::string& method, const std::string& url, const std::string& auth,
                 BodySource* body, const Request& request);
  // The request's state starts anew.
  void start(BodySource* body, const Request& request);
  // A request that libcurl ended with rc: why, as ferry reports it.
  Status failureOf(CURLcode rc);
  std::string statusText() const;
  bool stopAsked() const { return state.shouldStop && state.shouldStop(); }
};

}  // namespace http
