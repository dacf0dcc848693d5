// Names kept in the order of their bytes, each once, packed: a folder of a
// hundred thousand files costs about its names' own bytes and nine more a
// name, rather than a string object each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class SortedNames {
 public:
  // Collects names in any order; sorted() orders them and keeps each once.
  class Builder {
   public:
    // A name holds no NUL byte: it is kept as its bytes and one NUL.
    void add(std::string_view name);
    SortedNames sorted() &&;

   private:
    friend class SortedNames;
    // Where a name starts: its block, and its place in that block.
    static uint64_t where(size_t block, size_t offset) {
      return uint64_t{block} << 32 | uint64_t{offset};
    }
    const char* at(uint64_t where) const {
      return blocks_[where >> 32].get() + (where & 0xffffffffU);
    }

    // Blocks never move once made, so nothing is copied as names come;
    // a name longer than a block gets one of its own.
    static constexpr size_t kBlockBytes = size_t{64} * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = kBlockBytes;  // of the last block
    std::vector<uint64_t> starts_;
  };

  SortedNames() = default;

  size_t size() const { return names_.starts_.size(); }
  bool empty() const { return names_.starts_.empty(); }
  // The i-th name; it stays valid while this lives, whatever is added or
  // removed meanwhile.
  std::string_view operator[](size_t i) const { return names_.at(names_.starts_[i]); }
  // The same name, ended by a NUL.
  const char* cString(size_t i) const { return names_.at(names_.starts_[i]); }
  bool contains(std::string_view name) const;
  // Adds name in its place, unless it is there already.
  void insert(std::string_view name);
  // Leaves out the names drop says so of, in order.
  void removeIf(const std::function<bool(std::string_view)>& drop);

 private:
  // The first place whose name is not below name.
  size_t lowerBound(std::string_view name) const;

  Builder names_;
};
