#include "exchange/listed_names.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "text/shown_name.h"

std::string_view ListedNames::text(size_t index) const {
  const uint32_t prev = index == 0 ? 0 : ends_[index - 1];
  const uint32_t end = ends_[index];
  // A name that did not fit after the one before it starts the next block,
  // and only such a name ends past that block's start.
  const uint32_t nextBlock = (prev / kBlockBytes + 1) * kBlockBytes;
  const uint32_t start = end > nextBlock ? nextBlock : prev;
  if (end == start) return {};
  return {at(start), end - start};
}

uint64_t ListedNames::length(size_t index) const {
  auto it = std::lower_bound(
      longNames_.begin(), longNames_.end(), index,
      [](const std::pair<size_t, uint64_t>& name, size_t i) { return name.first < i; });
  if (it != longNames_.end() && it->first == index) return it->second;
  return text(index).size();
}

// Room for more bytes after the name being read, in the block its start is
// in; a name that would not fit moves to a new block first.
char* ListedNames::room(size_t more) {
  const uint32_t held = end_ - pendingStart_;
  const size_t last = (static_cast<size_t>(end_) + more - 1) / kBlockBytes;
  if (last >= blocks_.size() || pendingStart_ / kBlockBytes != last) {
    const auto start = static_cast<uint32_t>(blocks_.size() * kBlockBytes);
    // Touched only as names fill it.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    if (held > 0) std::memcpy(at(start), at(pendingStart_), held);
    pendingStart_ = start;
    end_ = start + held;
  }
  return at(end_);
}

void ListedNames::extend(std::string_view piece) {
  pendingLength_ += piece.size();
  const uint32_t held = end_ - pendingStart_;
  const size_t take =
      std::min<size_t>(piece.size(), kMaxNameBytes - std::min<size_t>(held, kMaxNameBytes));
  if (take == 0) return;
  std::memcpy(room(take), piece.data(), take);
  end_ += static_cast<uint32_t>(take);
}

void ListedNames::endName() {
  if (pendingLength_ > kMaxNameBytes) {
    const std::string_view held(at(pendingStart_), end_ - pendingStart_);
    end_ = pendingStart_ + static_cast<uint32_t>(utf8::characterStart(held, kShownNameBytes));
    longNames_.emplace_back(ends_.size(), pendingLength_);
  }
  ends_.push_back(end_);
  pendingStart_ = end_;
  pendingLength_ = 0;
}

void ListedNames::clear() {
  blocks_.clear();
  ends_.clear();
  longNames_.clear();
  pendingStart_ = 0;
  end_ = 0;
  pendingLength_ = 0;
}
