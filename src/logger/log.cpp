/*
 * Writes each message to the two descriptors kept in the global L: a line with time, call site and
 * level to one, the bare text to the other. Init opens the day's file and fills L, which Info and
 * Error then log through.
 */
#include "logger/log.h"

#include <fcntl.h>
#include <unistd.h>

#include "paths.h"
#include "progress.h"
#include "stdlog.h"

namespace logger {

Logger L;

namespace {

void writeLine(int fd, std::string line) {
  // A negative descriptor turns that output off.
  if (fd < 0) return;
  line += '\n';
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

}  // namespace

void Logger::log(std::string_view level, std::string_view msg,
                 const std::source_location& where) const {
  progress::clear();  // the console echo must not land on the progress line
  std::string fileLine = baseName(where.file_name()) + ":" + std::to_string(where.line());
  std::string fullMsg =
      localTimestamp() + " " + fileLine + " [" + std::string(level) + "] " + std::string(msg);
  writeLine(fileLogger, std::move(fullMsg));
  writeLine(consoleLogger, std::string(msg));
}

Status Init(const std::string& logDir, int* logFile) {
  if (Status st = mkdirAll(logDir, 0777); !st.ok()) return st;
  std::string logPath = joinPath(logDir, localDate('-') + ".log");
  int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return SystemError("open", logPath, errno);
  // L and *logFile hold the same descriptor, not a duplicate: closing it would end file logging
  // through L too.
  L = Logger{fd, STDOUT_FILENO};
  *logFile = fd;
  return Status();
}

void Info(std::string_view msg, const std::source_location& where) { L.log("INFO", msg, where); }
void Error(std::string_view msg, const std::source_location& where) { L.log("ERROR", msg, where); }

}  // namespace logger
