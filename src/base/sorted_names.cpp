#include "base/sorted_names.h"

#include <algorithm>
#include <cstring>

namespace {

bool before(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

}  // namespace

void SortedNames::Builder::add(std::string_view name) {
  const size_t need = name.size() + 1;
  // A block of one long name is full with it.
  if (kBlockBytes - std::min(used_, kBlockBytes) < need) {
    blocks_.push_back(std::make_unique<char[]>(std::max(need, kBlockBytes)));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, name.data(), name.size());
  at[name.size()] = '\0';
  starts_.push_back(where(blocks_.size() - 1, used_));
  used_ += need;
}

SortedNames SortedNames::Builder::sorted() && {
  SortedNames sorted;
  sorted.names_ = std::move(*this);
  Builder& b = sorted.names_;
  // strcmp orders by unsigned bytes, as std::string does.
  std::sort(b.starts_.begin(), b.starts_.end(),
            [&b](uint64_t x, uint64_t y) { return before(b.at(x), b.at(y)); });
  b.starts_.erase(
      std::unique(b.starts_.begin(), b.starts_.end(),
                  [&b](uint64_t x, uint64_t y) { return std::strcmp(b.at(x), b.at(y)) == 0; }),
      b.starts_.end());
  b.starts_.shrink_to_fit();
  return sorted;
}

size_t SortedNames::lowerBound(std::string_view name) const {
  const auto found = std::lower_bound(
      names_.starts_.begin(), names_.starts_.end(), name,
      [this](uint64_t x, std::string_view n) { return std::string_view(names_.at(x)) < n; });
  return static_cast<size_t>(found - names_.starts_.begin());
}

bool SortedNames::contains(std::string_view name) const {
  const size_t i = lowerBound(name);
  return i < size() && (*this)[i] == name;
}

void SortedNames::insert(std::string_view name) {
  const size_t i = lowerBound(name);
  if (i < size() && (*this)[i] == name) return;
  names_.add(name);
  const uint64_t added = names_.starts_.back();
  names_.starts_.pop_back();
  names_.starts_.insert(names_.starts_.begin() + static_cast<std::ptrdiff_t>(i), added);
}

void SortedNames::removeIf(const std::function<bool(std::string_view)>& drop) {
  std::erase_if(names_.starts_, [&](uint64_t x) { return drop(names_.at(x)); });
}
