#include "run/commonest_text.h"

#include <algorithm>

namespace {

// Failures that differ only in a name would otherwise keep one text each.
constexpr size_t kKeptTexts = 64;

}  // namespace

void CommonestText::add(const std::string& text) {
  auto it =
      std::find_if(texts_.begin(), texts_.end(), [&](const Counted& c) { return c.text == text; });
  if (it != texts_.end()) {
    ++it->times;
  } else if (texts_.size() < kKeptTexts) {
    texts_.push_back(Counted{text, 1});
  }
}

std::string CommonestText::commonest() const {
  auto most =
      std::max_element(texts_.begin(), texts_.end(),
                       [](const Counted& a, const Counted& b) { return a.times < b.times; });
  return most == texts_.end() ? "" : most->text;
}
