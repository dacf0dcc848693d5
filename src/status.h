// The outcome of every operation that can fail: empty on success, otherwise
// a code that says what kind of failure it was and one message text. Errors
// are values here; nothing in ferry throws, and no result may be dropped
// unread.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] Status {
 public:
  // What a caller may need to tell apart without reading the message.
  enum class Code {
    Ok,
    Failed,     // any other failure
    Stopped,    // the run was asked to stop, and this gave up for it
    LocalIo,    // the file system refused: reading, writing, a folder
    Refused,    // the server answered, but not with what was asked for
    Transport,  // no usable answer: connection, TLS, a broken or endless answer
  };

  Status() = default;
  static Status error(std::string message, Code code = Code::Failed) {
    return Status(code == Code::Ok ? Code::Failed : code, std::move(message));
  }

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  bool is(Code code) const { return code_ == code; }
  const std::string& message() const { return message_; }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::Ok;
  std::string message_;
};

// "open config.json: No such file or directory": the operation, the path and
// the system's reason for errno, as a LocalIo failure.
Status systemError(const std::string& op, const std::string& path, int err);

// "rename a b: reason", for operations on two paths.
Status systemError(const std::string& op, const std::string& from, const std::string& to, int err);
