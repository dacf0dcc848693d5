/*
 * Turns an errno value, passed in so that building the text cannot change it, into a failure
 * naming operation and paths.
 */
#include "status.h"

#include <cstring>

Status SystemError(const std::string& op, const std::string& path, int err) {
  return Status::Error(op + " " + path + ": " + std::strerror(err));
}

Status SystemError2(const std::string& op, const std::string& from, const std::string& to,
                    int err) {
  return Status::Error(op + " " + from + " " + to + ": " + std::strerror(err));
}
