#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/escape.h"
#include "base/time_scale.h"
#include "base/version.h"
#include "http/curl_options.h"
#include "http/http_connection.h"
#include "http/http_environment.h"
#include "http/http_trace.h"
#include "http/redirect_policy.h"
#include "text/url.h"

namespace http {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr int kMaxRedirects = 10;

// One of the environment's locations alone is the whole trust, so the other
// is cleared rather than left at the system's.
void useTrustFromEnvironment(Options& options) {
  const TrustLocations trust = trustFromEnvironment();
  if (trust.file == nullptr && trust.dir == nullptr) return;
  options.set(CURLOPT_CAINFO, trust.file).set(CURLOPT_CAPATH, trust.dir);
}

std::string trimBlanks(const std::string& s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

// libcurl's own text about a failure may repeat a proxy variable as written
// ("Unsupported proxy syntax in 'http://user:password@...'"), and it goes
// to the log, the ledger and the console: whatever credentials it holds go.
Status withoutCredentials(const Status& st) {
  const std::string message = trace::maskedUrls(
      trace::withoutProxyCredentials(st.message(), proxyCredentialsFromEnvironment()));
  if (message == st.message()) return st;
  return Status::answered(message, st.code(), st.httpStatus());
}

// Where a request's chain of redirects has got to.
struct Hop {
  std::string url;
  std::string method;
  BodySource* body;
  bool withAuth;  // the key goes along
};

// What may stop a request before anything goes out: a client that could
// not be set up, a URL it cannot take, a key no header can carry. *url gets
// the URL to send to.
Status checkRequest(const Status& setup, const Request& request, Response* response,
                    UrlChecked* last, std::string* url) {
  response->noAnswer = true;
  response->cannotSend = true;
  if (!setup.ok()) return Status::error(setup.message(), Status::Code::Transport);
  response->noAnswer = false;
  response->cannotSend = false;
  response->urlRefused = false;
  response->silent = false;
  response->keySent = false;
  // Most requests go to the URL the one before went to.
  if (last->given.empty() || request.url != last->given) {
    if (Status st = requestUrl(request.url, url); !st.ok()) {
      response->urlRefused = true;
      return Status::error(st.message(), Status::Code::Transport);
    }
    *last = {request.url, *url};
  } else {
    *url = last->sent;
  }
  const bool keyHasControls = std::any_of(request.apiKey.begin(), request.apiKey.end(),
                                          [](char c) { return escape::isC0OrDel(c); });
  if (keyHasControls) {
    response->noAnswer = true;
    response->cannotSend = true;
    return Status::error("invalid header field value for \"Authorization\"",
                         Status::Code::Transport);
  }
  return Status();
}

// Takes the redirect to next that an answer with code gave, or refuses it.
Status followRedirect(const std::string& next, long code, const std::string& firstHost, Hop* hop) {
  const std::string scheme = urlScheme(next);
  if (scheme != "http" && scheme != "https") {
    return Status::error("redirect to an unsupported scheme", Status::Code::Refused);
  }
  // The key and the files never leave TLS.
  if (urlScheme(hop->url) == "https" && scheme != "https") {
    return Status::error("redirect from https to http refused", Status::Code::Refused);
  }
  // Only 303 says that the server has handled the request; after a 301 or
  // 302 turned into a GET, an unsent file would count as sent.
  if (code == 303) {
    hop->method = "GET";
    hop->body = nullptr;
  }
  // Once dropped, the key stays dropped for the rest of the chain.
  if (hop->withAuth && !keyFollowsRedirect(hop->url, next, firstHost)) hop->withAuth = false;
  hop->url = next;
  return Status();
}

void traceRedirect(const trace::RequestTrace& traced, long code, const Hop& hop) {
  std::string line = "Redirect " + std::to_string(code);
  line += " to " + hop.url;
  line += " (" + hop.method;
  line += hop.withAuth ? "), the key goes along" : "), without the key";
  trace::write(traced, '*', line);
}

}  // namespace

Client::Client() : conn_(std::make_unique<Connection>()) {
  static const CURLcode kGlobalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = kGlobalInit == CURLE_OK ? curl_easy_init() : nullptr;
  conn_->multi = curl != nullptr ? curl_multi_init() : nullptr;
  if (conn_->multi == nullptr) {
    if (curl != nullptr) curl_easy_cleanup(curl);
    setup_ = Status::error("cannot start libcurl");
    return;
  }
  conn_->curl = curl;
  Connection* c = conn_.get();
  // Comfort only: a libcurl that refuses these still runs safely.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "ferry/" FERRY_VERSION);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // all that libcurl can decode
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // A larger receive buffer cuts the per-call overhead on big answers.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);

  const long connectTimeoutMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(runSeconds(kConnectTimeoutSeconds))
          .count());
  Options options(curl);
  options.set(CURLOPT_ERRORBUFFER, c->errorBuffer)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)  // send() follows, with its own rules
      .set(CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  useTrustFromEnvironment(options);
  options.set(CURLOPT_HEADERFUNCTION, &Connection::onHeader)
      .set(CURLOPT_HEADERDATA, c)
      .set(CURLOPT_WRITEFUNCTION, &Connection::onBody)
      .set(CURLOPT_WRITEDATA, c)
      .set(CURLOPT_READFUNCTION, &Connection::onRead)
      .set(CURLOPT_READDATA, c)
      .set(CURLOPT_SEEKFUNCTION, &Connection::onSeek)
      .set(CURLOPT_SEEKDATA, c)
      .set(CURLOPT_CLOSESOCKETFUNCTION, &Connection::onCloseSocket)
      .set(CURLOPT_CLOSESOCKETDATA, c)
      .set(CURLOPT_SSL_CTX_FUNCTION, &Connection::onSslContext)
      .set(CURLOPT_SSL_CTX_DATA, c)
      .set(CURLOPT_XFERINFOFUNCTION, &Connection::onProgress)
      .set(CURLOPT_XFERINFODATA, c)
      .set(CURLOPT_NOPROGRESS, 0L);
  setup_ = options.status();
}

Client::~Client() {
  // The multi handle's pooled connection closes through conn_'s callbacks.
  if (conn_->multi != nullptr) curl_multi_cleanup(conn_->multi);
  if (conn_->curl != nullptr) curl_easy_cleanup(conn_->curl);
}

void Client::traceToStandardError(Console& console) {
  if (conn_->curl == nullptr) return;
  conn_->trace = &console;
  conn_->traced.proxy = proxyCredentialsFromEnvironment();
  curl_easy_setopt(conn_->curl, CURLOPT_DEBUGFUNCTION, &trace::onDebug);
  curl_easy_setopt(conn_->curl, CURLOPT_DEBUGDATA, &conn_->traced);
  curl_easy_setopt(conn_->curl, CURLOPT_VERBOSE, 1L);
}

Status Client::send(const Request& request, Response* response) {
  // The request's stop belongs to the caller's run, which may end before
  // the client does: a connection closed later (at the client's end) asks
  // only whether a stop abandoned it.
  struct ForgetStop {
    Connection& c;
    ~ForgetStop() { c.state.shouldStop = nullptr; }
  } forgetStop{*conn_};
  Hop hop{"", request.method, request.body, true};
  if (Status st = checkRequest(setup_, request, response, &conn_->lastUrl, &hop.url); !st.ok()) {
    return st;
  }
  const std::string auth = trimBlanks("Bearer " + request.apiKey);
  if (conn_->trace) conn_->traced.key = request.apiKey;
  const std::string firstHost = urlHost(hop.url);
  for (int redirects = 0;; ++redirects) {
    if (Status st =
            conn_->perform(hop.method, hop.url, hop.withAuth ? auth : "", hop.body, request);
        !st.ok()) {
      // Past a redirect the server has answered, and chose where to go.
      response->noAnswer = redirects == 0 && conn_->state.nothingSent;
      response->urlRefused = redirects == 0 && conn_->state.urlRefused;
      response->silent = conn_->state.silent;
      return withoutCredentials(st);
    }
    char* location = nullptr;
    curl_easy_getinfo(conn_->curl, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(conn_->state.code) || location == nullptr || *location == '\0') break;
    if (redirects == kMaxRedirects) {
      return Status::error("stopped after " + std::to_string(kMaxRedirects) + " redirects",
                           Status::Code::Refused);
    }
    if (Status st = followRedirect(location, conn_->state.code, firstHost, &hop); !st.ok()) {
      return st;
    }
    if (conn_->trace) traceRedirect(conn_->traced, conn_->state.code, hop);
  }
  response->code = conn_->state.code;
  response->keySent = hop.withAuth;
  response->status = conn_->statusText();
  response->headers = conn_->state.headers;
  return Status();
}

}  // namespace http
