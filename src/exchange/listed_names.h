// The names of a list, held compactly: a million short names cost little
// more than their bytes. Each name is kept whole up to kMaxNameBytes; a
// longer one only as its head of kShownNameBytes (cut between characters),
// with the length it had, which is all a refusal and the log need of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// No file system takes a path this long; a longer name is refused. Of such
// a name only the first kShownNameBytes are kept, for the log.
constexpr size_t kMaxNameBytes = 4096;

// A name from the list, and the length it had there: a name longer than
// kMaxNameBytes is held only as its first bytes.
struct ListedName {
  std::string text;
  uint64_t length = 0;
  bool operator==(const ListedName&) const = default;
};

class ListedNames {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The held bytes of the index-th name, valid until the names change.
  std::string_view text(size_t index) const;
  // The length the index-th name had in the list.
  uint64_t length(size_t index) const;
  ListedName operator[](size_t index) const {
    return ListedName{std::string(text(index)), length(index)};
  }

  // A name arrives in pieces: extend adds the next piece to the name being
  // read, endName ends it and counts it.
  void extend(std::string_view piece);
  void endName();
  void add(std::string_view name) {
    extend(name);
    endName();
  }
  void clear();

 private:
  // Names never straddle two blocks, so a block holds its names whole and a
  // full block is never moved: the store grows without a copy of itself.
  static constexpr uint32_t kBlockBytes = uint32_t{1} << 20;
  static_assert(kMaxNameBytes < kBlockBytes);

  char* at(uint32_t offset) const {
    return blocks_[offset / kBlockBytes].get() + offset % kBlockBytes;
  }
  char* room(size_t more);

  std::vector<std::unique_ptr<char[]>> blocks_;
  // Where each name ends, counted across the blocks. A name starts where the
  // one before it ended, or at the next block when it did not fit there.
  // The list answer's cap keeps the total far below 4 GiB.
  std::vector<uint32_t> ends_;
  std::vector<std::pair<size_t, uint64_t>> longNames_;  // index and length, in order
  uint32_t pendingStart_ = 0;                           // of the name being read
  uint32_t end_ = 0;                                    // of the bytes held
  uint64_t pendingLength_ = 0;
};
