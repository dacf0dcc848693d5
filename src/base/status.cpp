#include "base/status.h"

#include <cstring>

Status systemError(const std::string& op, const std::string& path, int err) {
  return Status::error(op + " " + path + ": " + std::strerror(err), Status::Code::LocalIo);
}

Status systemError(const std::string& op, const std::string& from, const std::string& to, int err) {
  return Status::error(op + " " + from + " " + to + ": " + std::strerror(err),
                       Status::Code::LocalIo);
}
