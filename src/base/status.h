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
    Failed,       // any other failure
    Stopped,      // the run was asked to stop, and this gave up for it
    LocalIo,      // the file system refused: reading, writing, a folder
    Elsewhere,    // no failure: the file is another process's, or gone meanwhile
    Refused,      // the server answered, but not with what was asked for:
                  // a status other than 200 (httpStatus()), a redirect
                  // ferry does not follow
    Unreachable,  // cannot depend on the file, so it meets every file: the
                  // server cannot be reached (name, connection, TLS, proxy,
                  // the proxy's 407), a key that cannot be sent, an upload
                  // URL that cannot be used; nothing reached the server
    NoAnswer,     // the request went out and no answer ever came
    Transport,    // this request's own broken answer: cut off, endless, a
                  // URL of its own that cannot be used
  };

  Status() = default;
  static Status error(std::string message, Code code = Code::Failed) {
    return Status(code == Code::Ok ? Code::Failed : code, std::move(message), 0);
  }
  // A failure of a request whose server answered with httpStatus (e.g. 404);
  // it keeps that status whatever its code.
  static Status answered(std::string message, Code code, long httpStatus) {
    return Status(code == Code::Ok ? Code::Failed : code, std::move(message), httpStatus);
  }

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  bool is(Code code) const { return code_ == code; }
  const std::string& message() const { return message_; }
  // The HTTP status the server answered with, where one came; 0 otherwise.
  long httpStatus() const { return httpStatus_; }

 private:
  Status(Code code, std::string message, long httpStatus)
      : code_(code), message_(std::move(message)), httpStatus_(httpStatus) {}

  Code code_ = Code::Ok;
  std::string message_;
  long httpStatus_ = 0;
};

// "open config.json: No such file or directory": the operation, the path and
// the system's reason for errno, as a LocalIo failure.
Status systemError(const std::string& op, const std::string& path, int err);

// "rename a b: reason", for operations on two paths.
Status systemError(const std::string& op, const std::string& from, const std::string& to, int err);
