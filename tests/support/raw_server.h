// A scriptable HTTP/1.1 server on 127.0.0.1 for the end-to-end tests: each
// answer is written byte for byte by the test, so it can carry any status
// line, redirect anywhere or stop in the middle of a body.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct RawRequest {
  std::string method;
  std::string target;                          // as sent: path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int connection = 0;  // which connection it came on, counted from 1
};

// The raw bytes to answer with; an empty text closes the connection.
using RawHandler = std::function<std::string(const RawRequest&)>;

// Sends bytes at once; false once the client has gone.
using RawWriter = std::function<bool(const std::string& bytes)>;
// Writes an answer piece by piece, for one that never ends or trickles; the
// connection is closed when it returns.
using RawStreamHandler = std::function<void(const RawRequest&, const RawWriter& write)>;

// Takes connections (the kernel completes them) and never reads or says a
// word: a TLS handshake waits for ever, an upload's body stays half sent.
struct SilentListener {
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int fd = -1;
  int port = 0;
};

class RawServer {
 public:
  explicit RawServer(RawHandler handler);
  // keepConnections: once the handler returns, the connection waits for the
  // next request (the handler must have written a whole answer, or found the
  // client gone); otherwise it is closed.
  explicit RawServer(RawStreamHandler handler, bool keepConnections = false);
  ~RawServer();

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const;
  std::vector<RawRequest> requests();
  std::vector<std::string> requestLines();  // "METHOD target", one per request
  int countRequests(const std::string& method);
  int connections();

 private:
  void acceptLoop();
  void serve(int fd, int connection);
  void serveRequests(int fd, int connection);
  void start();

  RawHandler handler_;
  RawStreamHandler streamHandler_;
  bool keepConnections_ = false;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<int> clientFds_;
  std::vector<std::thread> workers_;
  int connections_ = 0;
  bool stopping_ = false;
};

// "HTTP/1.1 <status>" with a Content-Length, extra header lines and body.
std::string answer(const std::string& status, const std::string& body = "",
                   const std::string& extraHeaders = "");
std::string redirect(int code, const std::string& location);

}  // namespace testing_support
