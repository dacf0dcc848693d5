/*
 * Escapes each message once, appends it with time, call site and level to the day's file if one is
 * open, then passes the bare text to the console. The file is chosen in open() alone, so entries
 * logged after midnight still go to the day it was opened.
 */
#include "run/log.h"

#include "base/escape.h"
#include "base/paths.h"
#include "console/stdlog.h"
#include "files/file_system.h"

bool isDayLogName(const std::string& name) {
  static const std::string kForm = "0000-00-00.log";
  if (name.size() != kForm.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    // A '0' in the form stands for any digit, so 9999-99-99.log passes too: the shape is checked,
    // not the date.
    if (kForm[i] == '0' ? !digit : name[i] != kForm[i]) return false;
  }
  return true;
}

Status Log::open(const std::string& logDir) {
  if (Status st = mkdirAll(logDir, 0777); !st.ok()) return st;
  std::string logPath = joinPath(logDir, localDate('-') + ".log");
  UniqueFd file;
  // Opened into a local first, so that a failure leaves file_ as it was.
  if (Status st = openForAppend(logPath, 0666, &file); !st.ok()) return st;
  file_ = std::move(file);
  return Status();
}

void Log::info(std::string_view msg, logger::CallSite where) { write("INFO", msg, where); }

void Log::error(std::string_view msg, logger::CallSite where) {
  ++errors_;
  write("ERROR", msg, where);
}

void Log::write(std::string_view level, std::string_view msg, logger::CallSite where) {
  const std::string safe = escape::oneLine(msg);
  if (file_.isOpen()) {
    std::string line = localTimestamp() + " " + baseName(where.file) + ":" +
                       std::to_string(where.line) + " [" + std::string(level) + "] " + safe;
    line += '\n';
    [[maybe_unused]] ssize_t ignored = writeSome(file_.get(), line.data(), line.size());
  }
  const bool error = level == "ERROR";
  if (console_.quiet() && !error) return;
  // Under quiet only errors get this far, hence the error stream.
  console_.write(console_.quiet() ? Stream::Errors : Stream::Output,
                 error ? Priority::Error : Priority::Info, safe + "\n");
}
