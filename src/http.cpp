#include "http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "progress.h"
#include "stop.h"
#include "url.h"
#include "version.h"

namespace http {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kAnswerGraceAfterStop = std::chrono::seconds(15);
constexpr int kMaxRedirects = 10;
// A peer that stalls or drips would otherwise hold an unattended run for as
// long as it likes: a request fails once it moved fewer than kLowSpeedBytes
// a second for kLowSpeedSeconds in a row. A slow but live link moves far
// more, and common reverse proxies give up on a silent server sooner.
constexpr long kLowSpeedBytes = 100;
constexpr long kLowSpeedSeconds = 60;

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The key goes along a redirect only to the same host or one of its
// subdomains.
bool sameSite(const std::string& host, const std::string& first) {
  if (host == first) return true;
  return host.size() > first.size() &&
         host.compare(host.size() - first.size(), first.size(), first) == 0 &&
         host[host.size() - first.size() - 1] == '.';
}

bool hasScheme(const std::string& url, const std::string& scheme) {
  return ::strncasecmp(url.c_str(), (scheme + "://").c_str(), scheme.size() + 3) == 0;
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// libcurl reads only the lower-case http_proxy, since a CGI program gets
// HTTP_PROXY from a request's "Proxy" header. ferry is no CGI program: it
// honours HTTP_PROXY too, unless it runs under CGI. nullptr leaves the
// choice to libcurl's own reading of the environment.
const char* upperCaseHttpProxy(const std::string& url) {
  if (!hasScheme(url, "http")) return nullptr;
  if (std::getenv("http_proxy") != nullptr || std::getenv("REQUEST_METHOD") != nullptr) {
    return nullptr;
  }
  return nonEmptyEnv("HTTP_PROXY");
}

// SSL_CERT_FILE and SSL_CERT_DIR, the variables OpenSSL reads, replace the
// system's CA certificates: a partner's private CA is then trusted without
// trusting it for the whole machine. One of them alone is the whole trust,
// so the other location is cleared rather than left at the system's.
void useTrustFromEnvironment(CURL* curl) {
  const char* file = nonEmptyEnv("SSL_CERT_FILE");
  const char* dir = nonEmptyEnv("SSL_CERT_DIR");
  if (file == nullptr && dir == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}

std::string trimBlanks(const std::string& s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

}  // namespace

struct Connection {
  CURL* curl = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // State of the request in flight.
  long code = 0;
  int majorVersion = 1;
  std::string reason;
  const BodySink* sink = nullptr;
  BodySource* source = nullptr;
  Status sinkError;
  Status sourceError;
  bool inHandshake = false;
  std::chrono::steady_clock::time_point handshakeStarted;
  bool handshakeTimedOut = false;
  bool stopSeen = false;
  std::chrono::steady_clock::time_point stopSeenAt;

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onRead(char* buf, size_t size, size_t count, void* self);
  static int onSeek(void* self, curl_off_t offset, int origin);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int onCloseSocket(void* self, curl_socket_t socket);
  static CURLcode onSslContext(CURL*, void* sslContext, void* self);
  static void onSslInfo(const SSL* ssl, int where, int ret);

  Status perform(const std::string& method, const std::string& url, const std::string& auth,
                 BodySource* body, const BodySink* bodySink);
  std::string statusText() const;
};

size_t Connection::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<Connection*>(self);
  std::string_view line(data, size * count);
  // Every answer, interim and redirect ones included, starts with its status
  // line: "HTTP/1.1 404 Not Found".
  if (line.substr(0, 5) == "HTTP/") {
    size_t space = line.find(' ');
    c->majorVersion = line.size() > 5 ? line[5] - '0' : 1;
    c->code = 0;
    c->reason.clear();
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      size_t k = 0;
      while (k < rest.size() && k < 3 && rest[k] >= '0' && rest[k] <= '9') {
        c->code = c->code * 10 + (rest[k] - '0');
        ++k;
      }
      if (k < rest.size() && rest[k] == ' ') {
        std::string_view reason = rest.substr(k + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
          reason.remove_suffix(1);
        }
        c->reason = std::string(reason);
      }
    }
  }
  return size * count;
}

size_t Connection::onBody(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<Connection*>(self);
  size_t n = size * count;
  if (c->code != 200 || c->sink == nullptr || !*c->sink) return n;  // not read
  Status st = (*c->sink)(data, n);
  if (!st.ok()) {
    c->sinkError = st;
    return 0;
  }
  return n;
}

size_t Connection::onRead(char* buf, size_t size, size_t count, void* self) {
  auto* c = static_cast<Connection*>(self);
  Status error;
  size_t n = c->source->read(buf, size * count, &error);
  if (!error.ok()) {
    c->sourceError = error;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

int Connection::onSeek(void* self, curl_off_t offset, int origin) {
  auto* c = static_cast<Connection*>(self);
  if (offset != 0 || origin != SEEK_SET || c->source == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  Status st = c->source->rewind();
  if (!st.ok()) {
    c->sourceError = st;
    return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

// A connection that a stop abandons is reset, not closed in order: the
// kernel then drops what is still in its send buffer instead of delivering
// the rest of a body after ferry gave up on the answer. (A server that has
// the whole body already may still store it.)
int Connection::onCloseSocket(void*, curl_socket_t socket) {
  if (stopRequested()) {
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
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !c->inHandshake) {
    c->inHandshake = true;
    c->handshakeStarted = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) c->inHandshake = false;
}

// libcurl calls this at least once a second. A stop abandons the request
// at once, except an upload whose body went out whole: the server may have
// the file already, and abandoning its answer would leave a delivered file
// in the outbox to be sent again. That answer gets a short grace.
int Connection::onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                           curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* c = static_cast<Connection*>(self);
  progress::update(uploadTotal > 0 ? uploaded : downloaded,
                   uploadTotal > 0 ? uploadTotal : downloadTotal);
  if (stopRequested()) {
    const bool bodySent = c->source != nullptr && uploadTotal > 0 && uploaded >= uploadTotal;
    if (!bodySent) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (!c->stopSeen) {
      c->stopSeen = true;
      c->stopSeenAt = now;
    }
    if (now - c->stopSeenAt > kAnswerGraceAfterStop) return 1;
  }
  if (c->inHandshake &&
      std::chrono::steady_clock::now() - c->handshakeStarted > kHandshakeTimeout) {
    c->handshakeTimedOut = true;
    return 1;
  }
  return 0;
}

Status Connection::perform(const std::string& method, const std::string& url,
                           const std::string& auth, BodySource* body, const BodySink* bodySink) {
  code = 0;
  majorVersion = 1;
  reason.clear();
  sink = bodySink;
  source = body;
  sinkError = Status();
  sourceError = Status();
  inHandshake = false;
  handshakeTimedOut = false;
  stopSeen = false;
  errorBuffer[0] = '\0';

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, upperCaseHttpProxy(url));
  curl_slist* headers = nullptr;
  if (!auth.empty()) headers = curl_slist_append(headers, ("Authorization: " + auth).c_str());
  // No "Expect: 100-continue": it would cost a round trip per upload.
  headers = curl_slist_append(headers, "Expect:");
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body != nullptr ? body->length : 0));
    headers = curl_slist_append(headers, "Content-Type: application/json");
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  }
  if (body != nullptr) {
    if (Status st = body->rewind(); !st.ok()) {
      curl_slist_free_all(headers);
      return st;
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  if (rc == CURLE_OK) return Status();
  if (stopRequested()) return stoppedError();
  if (!sinkError.ok()) return sinkError;
  if (!sourceError.ok()) return sourceError;
  if (handshakeTimedOut) return Status::Error("TLS handshake timeout");
  std::string message = curl_easy_strerror(rc);
  if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer;
  return Status::Error(message);
}

std::string Connection::statusText() const {
  // HTTP/2 and later carry no reason phrase.
  std::string phrase = majorVersion >= 2 || reason.empty() ? reasonPhrase(code) : reason;
  std::string text = std::to_string(code);
  if (!phrase.empty()) text += " " + phrase;
  return text;
}

Client::Client() : conn_(std::make_unique<Connection>()) {
  static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (globalInit != CURLE_OK) return;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  conn_->curl = curl;
  Connection* c = conn_.get();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, c->errorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "ferry/" FERRY_VERSION);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // all that libcurl can decode
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  useTrustFromEnvironment(curl);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Connection::onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, c);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Connection::onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, c);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Connection::onRead);
  curl_easy_setopt(curl, CURLOPT_READDATA, c);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Connection::onSeek);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, c);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Connection::onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, c);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Connection::onSslContext);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, c);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Connection::onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, c);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // A larger receive buffer cuts the per-call overhead on big answers.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
}

Client::~Client() {
  if (conn_->curl != nullptr) curl_easy_cleanup(conn_->curl);
}

Status Client::send(const Request& request, Response* response) {
  if (conn_->curl == nullptr) return Status::Error("cannot start the HTTP client");
  std::string url;
  if (Status st = requestUrl(request.url, &url); !st.ok()) return st;
  for (char ch : request.apiKey) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      return Status::Error("invalid header field value for \"Authorization\"");
    }
  }
  const std::string auth = trimBlanks("Bearer " + request.apiKey);
  const std::string firstHost = urlHost(url);

  std::string method = request.method;
  BodySource* body = request.body;
  bool withAuth = true;
  for (int redirects = 0;; ++redirects) {
    const BodySink* sink = request.sink ? &request.sink : nullptr;
    if (Status st = conn_->perform(method, url, withAuth ? auth : "", body, sink); !st.ok()) {
      return st;
    }
    char* location = nullptr;
    curl_easy_getinfo(conn_->curl, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(conn_->code) || location == nullptr || *location == '\0') break;
    if (redirects == kMaxRedirects) {
      return Status::Error("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    std::string next = location;
    // The key and the files never leave TLS.
    if (hasScheme(url, "https") && !hasScheme(next, "https")) {
      return Status::Error("redirect from https to http refused");
    }
    // Only 303 says that the server has handled the request; after a 301 or
    // 302 turned into a GET, an unsent file would count as sent.
    if (conn_->code == 303) {
      method = "GET";
      body = nullptr;
    }
    // Once dropped, the key stays dropped for the rest of the chain.
    if (withAuth && !sameSite(urlHost(next), firstHost)) withAuth = false;
    url = next;
  }
  response->code = conn_->code;
  response->status = conn_->statusText();
  return Status();
}

Status requireOpenSsl() {
  // Choosing works only before curl_global_init; after it, the name below
  // still tells which library libcurl uses.
  curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* tls = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
  return checkTlsLibrary(tls, OpenSSL_version_num() >> 28);
}

Status checkTlsLibrary(const std::string& tls, unsigned long linkedMajor) {
  const std::string wanted = "OpenSSL/" + std::to_string(linkedMajor) + ".";
  if (tls.compare(0, wanted.size(), wanted) == 0) return Status();
  return Status::Error("ferry needs libcurl built with OpenSSL " + std::to_string(linkedMajor) +
                       ", but the libcurl it runs with uses " +
                       (tls.empty() ? std::string("no TLS library") : tls));
}

Client& sharedClient() {
  static Client client;
  return client;
}

const char* reasonPhrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace http
