/*
 * Turns each error into either a go-ahead for the caller to log it or a silent count, which finish
 * sums up in one entry.
 */
#include "actions/failure_log.h"

#include "base/utf8.h"

namespace {

constexpr size_t kKeptTextBytes = 400;

}  // namespace

bool FailureLog::count(const std::string& error) {
  if (logsEach()) {
    ++logged_;
    return true;
  }
  // With kLoggedFailures at 100, the 101st error is the first one counted here.
  ++unlogged_;
  if (kind_ == Kind::Failures) {
    texts_.add(error.substr(0, utf8::characterStart(error, kKeptTextBytes)));
  }
  return false;
}

void FailureLog::finish() const {
  if (unlogged_ == 0) return;
  if (kind_ == Kind::Refusals) {
    log_.error(std::to_string(unlogged_) + " more refused names not logged");
    return;
  }
  log_.error(std::to_string(unlogged_) +
             " more failed files not logged (most: " + texts_.commonest() + ")");
}
