// One thread a connection, each reading requests as they come (the head up
// to its blank line, the body by its Content-Length) and writing the test's
// answers as given; the server notes every request and connection for the
// test to look at, and closes what is still open when it goes.
#include "raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testing_support {

// Leaves streamHandler_ empty, which is how serveRequests() knows to send a whole reply from
// handler_.
RawServer::RawServer(RawHandler handler) : handler_(std::move(handler)) { start(); }

RawServer::RawServer(RawStreamHandler handler, bool keepConnections)
    : streamHandler_(std::move(handler)), keepConnections_(keepConnections) {
  start();
}

// Port 0 lets the kernel pick a free port, which getsockname() then reads back for url(). The
// socket listens before the accept thread starts, so a client may connect as soon as the
// constructor returns.
void RawServer::start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Shutting the sockets down wakes the threads blocked in recv() or accept4(). The lock is dropped
// before the joins because acceptLoop() and serve() take it on their way out. A handler that never
// returns would hold the last join for ever.
RawServer::~RawServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  // Only the accept thread adds workers, and it has been joined, so the list can be walked without
  // the lock.
  for (auto& t : workers_) t.join();
}

std::string RawServer::url(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_);
}

std::vector<RawRequest> RawServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> RawServer::requestLines() {
  std::vector<std::string> lines;
  for (const auto& r : requests()) lines.push_back(r.method + " " + r.target);
  return lines;
}

int RawServer::countRequests(const std::string& method) {
  int n = 0;
  for (const auto& r : requests()) n += r.method == method;
  return n;
}

int RawServer::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void RawServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor has already gone through clientFds_, so nothing would wake a worker started
    // for this connection now.
    if (stopping_) {
      ::close(fd);
      return;
    }
    clientFds_.push_back(fd);
    int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void RawServer::serve(int fd, int connection) {
  serveRequests(fd, connection);
  std::lock_guard<std::mutex> lock(mutex_);
  // Taking the descriptor off the list and closing it under one lock keeps the destructor from
  // shutting down a number the kernel has since reused.
  clientFds_.erase(std::find(clientFds_.begin(), clientFds_.end(), fd));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void RawServer::serveRequests(int fd, int connection) {
  // Outlives each request: one recv() may also bring the start of the next, which must be kept.
  std::string buffer;
  char chunk[65536];
  auto fill = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    RawRequest req;
    req.connection = connection;
    std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For "GET /files HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/files".
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // A head of just the request line has no line end, so the header loop is skipped.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        size_t v = line.find_first_not_of(' ', colon + 1);
        // A repeated header keeps its last value; an empty one is stored as "".
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = end + 2;
    }
    size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
      length = std::stoul(it->second);
    }
    while (buffer.size() < length) {
      if (!fill()) return;
    }
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Noted once the body is complete but before the answer, so a test that has its answer finds
      // the request here. An upload broken off midway counts only as a connection.
      requests_.push_back(req);
    }
    auto write = [fd](const std::string& bytes) {
      for (size_t sent = 0; sent < bytes.size();) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
      }
      return true;
    };
    if (streamHandler_) {
      // Handlers run without mutex_, so connections can be in one at the same time and it must
      // guard its own state.
      streamHandler_(req, write);
      if (!keepConnections_) break;
      continue;
    }
    std::string reply = handler_(req);
    if (reply.empty()) break;
    write(reply);
    // A reply that promises more body than it carries ends the connection.
    if (reply.find("Connection: close") != std::string::npos) break;
  }
}

// Each line in extraHeaders brings its own "\r\n"; the one added after them ends the head. A body
// of "hi" gives Content-Length: 2.
std::string answer(const std::string& status, const std::string& body,
                   const std::string& extraHeaders) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extraHeaders + "\r\n" + body;
}

std::string redirect(int code, const std::string& location) {
  return answer(std::to_string(code) + " Redirect", "", "Location: " + location + "\r\n");
}

// With no accept() call, connections stay in the kernel's queue, and what clients send is never
// read.
SilentListener::SilentListener() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::listen(fd, 64);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::close(fd); }

}  // namespace testing_support
