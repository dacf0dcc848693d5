// A server that answers one list request and is gone: scripts/bench uses it
// to measure what a download costs while it holds only the list. It
// listens on a free port of 127.0.0.1, prints "port N", takes one
// connection and stops listening at once, so that the client's next
// request finds nobody there; it answers that connection's first request
// with the file LIST as a JSON body, closes it and exits. With no client
// within two minutes it exits with status 1.
//
//   list-once LIST
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the end of the request's head; a list request has no body.
bool readRequest(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

int listening() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("list-once");
    return -1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: list-once LIST\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  const int server = listening();
  if (server < 0) return 1;
  pollfd waiting{server, POLLIN, 0};
  if (poll(&waiting, 1, 120000) != 1) return 1;
  const int client = accept(server, nullptr, nullptr);
  close(server);  // from now on a connection is refused
  if (client < 0 || !readRequest(client)) return 1;
  const std::string answer = body.str();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n";
  const bool sent = sendAll(client, head) && sendAll(client, answer);
  shutdown(client, SHUT_WR);
  // Until the client closes its side (it has read the whole answer), for
  // two minutes at most.
  timeval limit{120, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char rest[4096];
  while (recv(client, rest, sizeof rest, 0) > 0) {
  }
  close(client);
  return sent ? 0 : 1;
}
