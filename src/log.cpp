#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include "escape.h"
#include "paths.h"
#include "progress.h"
#include "stdlog.h"

namespace logger {

Logger L;

namespace {
int g_errors = 0;
}  // namespace

namespace {

void writeLine(int fd, std::string line) {
  if (fd < 0) return;
  line += '\n';
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

}  // namespace

void Logger::log(std::string_view level, std::string_view msg, CallSite where) const {
  progress::clear();  // the console echo must not land on the progress line
  std::string fileLine = baseName(where.file) + ":" + std::to_string(where.line);
  std::string safe = escape::oneLine(msg);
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
