#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include "paths.h"
#include "progress.h"
#include "stdlog.h"

namespace logger {

Logger L;

namespace {
int g_errors = 0;
}  // namespace

namespace {

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

// 0xC2 never continues another character, so C2 80..C2 9F is always the
// encoding of U+0080..U+009F.
bool isC1At(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

void appendHex(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void writeLine(int fd, std::string line) {
  if (fd < 0) return;
  line += '\n';
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

}  // namespace

std::string oneLine(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (size_t i = 0; i < msg.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(msg[i]);
    if (isC0OrDel(c)) {
      out += "\\x";
      appendHex(out, c);
    } else if (isC1At(msg, i)) {
      out += "\\u00";
      appendHex(out, static_cast<unsigned char>(msg[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Logger::log(std::string_view level, std::string_view msg, CallSite where) const {
  progress::clear();  // the console echo must not land on the progress line
  std::string fileLine = baseName(where.file) + ":" + std::to_string(where.line);
  std::string safe = oneLine(msg);
  std::string fullMsg = localTimestamp() + " " + fileLine + " [" + std::string(level) + "] " + safe;
  writeLine(fileLogger, std::move(fullMsg));
  const bool error = level == "ERROR";
  if (quiet && !error) return;
  consoleWrite(quiet ? errorConsole : consoleLogger, error ? Priority::Error : Priority::Info,
               safe + "\n");
}

Status init(const std::string& logDir, int* logFile) {
  if (Status st = mkdirAll(logDir, 0777); !st.ok()) return st;
  std::string logPath = joinPath(logDir, localDate('-') + ".log");
  int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("open", logPath, errno);
  L = Logger{fd, STDOUT_FILENO, ::quiet(), STDERR_FILENO};
  *logFile = fd;
  return Status();
}

void info(std::string_view msg, CallSite where) { L.log("INFO", msg, where); }
void error(std::string_view msg, CallSite where) {
  ++g_errors;
  L.log("ERROR", msg, where);
}

int errorCount() { return g_errors; }

}  // namespace logger
