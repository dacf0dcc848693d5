/*
 * Composes console lines and sends each text in a single write. stdlog puts the local time before
 * the message and hands the line to consoleWrite, which adds priority prefixes when the descriptor
 * is the journal. advise takes the same path unless g_quiet is set. consoleWrite and stdlog do not
 * look at that flag, so their callers must ask quiet() themselves.
 */
#include "stdlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "escape.h"
#include "progress.h"

namespace {

bool g_quiet = false;

std::tm now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string format(const char* fmt) {
  std::tm tm = now();
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// systemd sets JOURNAL_STREAM to "DEV:INODE" of the stream it connected to
// the journal; the variable alone proves nothing, since children inherit it
// while their output goes elsewhere.
bool isJournal(int fd) {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  char* end = nullptr;
  dev = std::strtoull(value, &end, 10);
  // strtoull leaves end where it started when it finds no digits, so ":5" fails here, and "8:" or
  // "8:5x" at the inode's check.
  if (end == value || *end != ':') return false;
  const char* inoText = end + 1;
  ino = std::strtoull(inoText, &end, 10);
  if (end == inoText || *end != '\0') return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

bool streamIsJournal(int fd) {
  // Both answers are worked out on the first call and kept, so a descriptor redirected later is
  // still judged by its first target.
  static const bool kOut = isJournal(STDOUT_FILENO);
  static const bool kErr = isJournal(STDERR_FILENO);
  return fd == STDOUT_FILENO ? kOut : fd == STDERR_FILENO && kErr;
}

}  // namespace

void setQuiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

void consoleWrite(int fd, Priority priority, std::string_view text) {
  if (fd < 0) return;
  std::string out;
  if (streamIsJournal(fd)) {
    // Built by append: g++ 12 at -O3 warns wrongly about "<" + ... here.
    std::string prefix = "<";
    prefix += std::to_string(static_cast<int>(priority));
    prefix += '>';
    size_t start = 0;
    while (start < text.size()) {
      // Each piece keeps its newline: "a\nb" at Priority::Error becomes "<3>a\n<3>b", and the last
      // newline is added below. Empty text gets no prefix, just a newline.
      size_t nl = text.find('\n', start);
      size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      out += prefix;
      out += text.substr(start, end - start);
      start = end;
    }
  } else {
    out = text;
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  progress::clear();
  // One write, so a line never interleaves with other output.
  [[maybe_unused]] ssize_t ignored = ::write(fd, out.data(), out.size());
}

std::string localTimestamp() { return format("%Y/%m/%d %H:%M:%S"); }

std::string localDate(char sep) {
  std::string s = format("%Y-%m-%d");
  for (char& c : s) {
    if (c == '-') c = sep;
  }
  return s;
}

void stdlog(const std::string& msg, Priority priority) {
  std::string line = localTimestamp();
  line += ' ';
  line += escape::oneLine(msg);
  line += '\n';
  consoleWrite(STDERR_FILENO, priority, line);
}

void advise(const std::string& msg) {
  if (!g_quiet) stdlog(msg, Priority::Advisory);
}
