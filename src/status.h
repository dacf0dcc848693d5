// The outcome of every operation that can fail: empty on success, otherwise
// one message text. Errors are values here; nothing in ferry throws.
#pragma once

#include <string>
#include <utility>

class Status {
 public:
  Status() = default;
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

// "open config.json: No such file or directory": the operation, the path and
// the system's reason for errno.
Status SystemError(const std::string& op, const std::string& path, int err);

// "rename a b: reason", for operations on two paths.
Status SystemError2(const std::string& op, const std::string& from, const std::string& to, int err);
