#include "log.h"

#include <unistd.h>

#include "escape.h"
#include "file_system.h"
#include "paths.h"
#include "progress.h"
#include "stdlog.h"

namespace logger {

Logger& active() {
  static Logger logger;
  return logger;
}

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
  writeLine(file.get(), std::move(fullMsg));
  const bool error = level == "ERROR";
  if (quiet && !error) return;
  consoleWrite(quiet ? errorConsole : console, error ? Priority::Error : Priority::Info,
               safe + "\n");
}

Status init(const std::string& logDir) {
  if (Status st = mkdirAll(logDir, 0777); !st.ok()) return st;
  std::string logPath = joinPath(logDir, localDate('-') + ".log");
  UniqueFd file;
  if (Status st = openForAppend(logPath, 0666, &file); !st.ok()) return st;
  active() = Logger{std::move(file), STDOUT_FILENO, ::quiet(), STDERR_FILENO};
  return Status();
}

void info(std::string_view msg, CallSite where) { active().log("INFO", msg, where); }
void error(std::string_view msg, CallSite where) {
  ++g_errors;
  active().log("ERROR", msg, where);
}

int errorCount() { return g_errors; }

}  // namespace logger

void Log::info(std::string_view msg, logger::CallSite where) { logger::info(msg, where); }
void Log::error(std::string_view msg, logger::CallSite where) { logger::error(msg, where); }
int Log::errorCount() const { return logger::errorCount(); }
