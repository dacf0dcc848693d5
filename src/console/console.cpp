#include "console/console.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "files/file_system.h"

namespace {

// systemd sets JOURNAL_STREAM to "DEV:INODE" of the stream it connected to
// the journal; the variable alone proves nothing, since children inherit it
// while their output goes elsewhere.
bool isJournal(int fd) {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr || fd < 0) return false;
  char* end = nullptr;
  const unsigned long long dev = std::strtoull(value, &end, 10);
  if (end == value || *end != ':') return false;
  const char* inoText = end + 1;
  const unsigned long long ino = std::strtoull(inoText, &end, 10);
  if (end == inoText || *end != '\0') return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 &&
         idOf(st) == FileId{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
}

void writeAll(int fd, std::string_view text) {
  if (fd < 0) return;
  [[maybe_unused]] ssize_t ignored = ::write(fd, text.data(), text.size());
}

}  // namespace

Console::Console(bool quiet, int out, int errors)
    : quiet_(quiet),
      out_(out),
      errors_(errors),
      outIsJournal_(isJournal(out)),
      errorsIsJournal_(isJournal(errors)),
      errorsIsTerminal_(errors >= 0 && ::isatty(errors) == 1) {}

void Console::write(Stream stream, Priority priority, std::string_view text) {
  if (fd(stream) < 0) return;
  std::string out;
  if (stream == Stream::Output ? outIsJournal_ : errorsIsJournal_) {
    // Built by append: g++ 12 at -O3 warns wrongly about "<" + ... here.
    std::string prefix = "<";
    prefix += std::to_string(static_cast<int>(priority));
    prefix += '>';
    size_t start = 0;
    while (start < text.size()) {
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
  eraseStatus();
  // One write, so a line never interleaves with other output.
  writeAll(fd(stream), out);
}

bool Console::errorsIsTerminal() const { return errorsIsTerminal_; }

size_t Console::errorsWidth() const {
  winsize ws{};
  if (::ioctl(errors_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void Console::showStatus(std::string_view line, size_t columns) {
  std::string text(1, '\r');
  text += line;
  // What is left of a longer line shown before is blanked out.
  if (statusColumns_ > columns) text.append(statusColumns_ - columns, ' ');
  writeAll(errors_, text);
  statusColumns_ = columns;
}

void Console::eraseStatus() {
  if (statusColumns_ == 0) return;
  std::string blank(statusColumns_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  writeAll(errors_, blank);
  statusColumns_ = 0;
}
