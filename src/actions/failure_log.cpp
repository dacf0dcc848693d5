#include "actions/failure_log.h"

#include <algorithm>

#include "base/utf8.h"

namespace {

// Failures that differ only in a name would otherwise keep one text each.
constexpr size_t kKeptTexts = 64;
constexpr size_t kKeptTextBytes = 400;

}  // namespace

bool FailureLog::count(const std::string& error) {
  if (logsEach()) {
    ++logged_;
    return true;
  }
  ++unlogged_;
  if (kind_ == Kind::Failures) keepText(error);
  return false;
}

void FailureLog::keepText(const std::string& error) {
  const std::string text = error.substr(0, utf8::characterStart(error, kKeptTextBytes));
  auto it = std::find_if(texts_.begin(), texts_.end(),
                         [&](const Text& t) { return t.text == text; });
  if (it != texts_.end()) {
    ++it->times;
  } else if (texts_.size() < kKeptTexts) {
    texts_.push_back(Text{text, 1});
  }
}

void FailureLog::finish() const {
  if (unlogged_ == 0) return;
  if (kind_ == Kind::Refusals) {
    log_.error(std::to_string(unlogged_) + " more refused names not logged");
    return;
  }
  auto most = std::max_element(texts_.begin(), texts_.end(),
                               [](const Text& a, const Text& b) { return a.times < b.times; });
  log_.error(std::to_string(unlogged_) + " more failed files not logged (most: " +
                most->text + ")");
}
