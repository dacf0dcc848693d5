#include "key_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>

#include "escape.h"
#include "stop.h"
#include "utf8.h"

namespace {

// The terminal's mode with echo off for as long as this lives: restored on
// every way out of the read, a stop signal included.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios unseen = saved_;
    unseen.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    on_ = ::tcsetattr(fd_, TCSANOW, &unseen) == 0;
  }
  ~EchoOff() {
    if (on_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool on_ = false;
};

void dropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

// Reads up to the end of the line straight from the terminal; in canonical
// mode the terminal is readable once a whole line (or the end) is there, and
// a read then returns no more than that line. The stop signals are let in
// only while ppoll waits, so one that comes at the prompt always ends it.
Status readTerminalLine(Console& console, const StopToken& stop, std::string* line) {
  const sigset_t stops = stopSignalSet();
  sigset_t waiting;
  ::sigprocmask(SIG_BLOCK, &stops, &waiting);
  installStopHandlers();
  Status st;
  {
    EchoOff echoOff(STDIN_FILENO);
    char buf[256];
    for (;;) {
      if (stop.requested()) {
        st = stop.error();
        break;
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::ppoll(&input, 1, nullptr, &waiting) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::string_view got(buf, static_cast<size_t>(n));
      const size_t end = got.find('\n');
      line->append(got.substr(0, end));
      if (end != std::string_view::npos) break;
    }
  }
  ::sigprocmask(SIG_SETMASK, &waiting, nullptr);
  // The Enter that ended the line was not echoed either.
  console.write(Stream::Output, Priority::Info, "\n");
  return st;
}

}  // namespace

Status readKeyFromStandardInput(Console& console, const StopToken& stop, std::string* key) {
  key->clear();
  if (::isatty(STDIN_FILENO) != 0) {
    if (Status st = readTerminalLine(console, stop, key); !st.ok()) {
      key->clear();
      return st;
    }
  } else if (!std::getline(std::cin, *key)) {
    key->clear();
  }
  dropCarriageReturn(key);
  return Status();
}

Status checkKey(std::string_view key) {
  if (std::any_of(key.begin(), key.end(),
                  [](char c) { return escape::isC0OrDel(static_cast<unsigned char>(c)); })) {
    return Status::error("the key holds a control character");
  }
  // config.json is UTF-8 JSON: a stray byte would be stored as U+FFFD, a
  // different key from the one given.
  if (!utf8::isValid(key)) return Status::error("the key is not valid UTF-8");
  return Status();
}
