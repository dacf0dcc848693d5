#include "cli/key_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "base/escape.h"
#include "base/utf8.h"
#include "run/stop.h"
#include "system/signals.h"
#include "system/suspend.h"

namespace {

// A line kept this long is longer than any key, a carriage return dropped
// or not: reading stops there.
constexpr size_t kLineCap = kMaxKeyBytes + 2;

// The terminal's mode with echo off for as long as this lives: restored on
// every way out of the read, a stop signal included, and while ferry is
// stopped at the prompt.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    on_ = hide();
  }
  ~EchoOff() { pause(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // The mode found, for as long as ferry is stopped.
  void pause() {
    if (on_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  // Echo off again, from the mode the terminal has now: the shell may have
  // changed it while ferry was stopped, and gets that back at the end.
  void resume() {
    if (!on_) return;
    termios now{};
    if (::tcgetattr(fd_, &now) == 0) saved_ = now;
    hide();
  }

 private:
  bool hide() {
    termios unseen = saved_;
    unseen.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    return ::tcsetattr(fd_, TCSANOW, &unseen) == 0;
  }

  int fd_;
  termios saved_{};
  bool on_ = false;
};

// Adds what was read to the line, up to its end; true once the line ended
// or holds kLineCap bytes, past which nothing more is kept or read.
bool appendToLine(std::string_view got, std::string* line) {
  const size_t end = got.find('\n');
  line->append(got.substr(0, std::min(end, kLineCap - line->size())));
  return end != std::string_view::npos || line->size() >= kLineCap;
}

// Reads up to the end of the line straight from the terminal; in canonical
// mode the terminal is readable once a whole line (or the end) is there, and
// a read then returns no more than that line. The stop signals and SIGTSTP
// are let in only while ppoll waits, so one that comes at the prompt always
// ends it. False when a read failed.
bool readTerminalLine(Console& console, const StopToken& stop, std::string* line, Status* stopped) {
  const sigset_t waiting = blockSignals(withSignal(stopSignalSet(), SIGTSTP));
  installStopHandlers();
  bool read = true;
  {
    SuspendAtPrompt suspend;
    EchoOff echoOff(STDIN_FILENO);
    char buf[256];
    for (;;) {
      if (stop.requested()) {
        *stopped = stop.error();
        break;
      }
      if (suspend.asked()) {
        echoOff.pause();
        suspend.stopHere();
        echoOff.resume();
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::ppoll(&input, 1, nullptr, &waiting) < 0) {
        if (errno == EINTR) continue;
        read = false;
        break;
      }
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        read = n == 0;
        break;
      }
      if (appendToLine(std::string_view(buf, static_cast<size_t>(n)), line)) break;
    }
    // A line too long for a key: what is left of it would reach the shell
    // as a command, and its history.
    if (line->size() >= kLineCap) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
  restoreSignalMask(waiting);
  // The Enter that ended the line was not echoed either.
  console.write(Stream::Output, Priority::Info, "\n");
  return read;
}

// A pipe or a file: read as it comes, up to the end of the line. False when
// a read failed.
bool readLine(int fd, std::string* line) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (appendToLine(std::string_view(buf, static_cast<size_t>(n)), line)) return true;
  }
}

void dropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

}  // namespace

Status readKeyFromStandardInput(Console& console, const StopToken& stop, std::string* key) {
  key->clear();
  Status stopped;
  const bool read = ::isatty(STDIN_FILENO) != 0 ? readTerminalLine(console, stop, key, &stopped)
                                                : readLine(STDIN_FILENO, key);
  if (!stopped.ok() || !read) {
    key->clear();
    return stopped;
  }
  dropCarriageReturn(key);
  return Status();
}

Status checkKey(std::string_view key) {
  if (key.size() > kMaxKeyBytes) {
    return Status::error("the key is longer than " + std::to_string(kMaxKeyBytes) + " bytes");
  }
  if (std::any_of(key.begin(), key.end(),
                  [](char c) { return escape::isC0OrDel(static_cast<unsigned char>(c)); })) {
    return Status::error("the key holds a control character");
  }
  // config.json is UTF-8 JSON: a stray byte would be stored as U+FFFD, a
  // different key from the one given.
  if (!utf8::isValid(key)) return Status::error("the key is not valid UTF-8");
  return Status();
}
