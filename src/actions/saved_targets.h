// The inbox files a run saved, each known by the listed name that saved it:
// a digest and the name's index per file, where a path and a name each
// would cost far more than the name itself. A digest only finds candidates;
// each is checked against the path its listed name is saved as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A 64-bit digest of a text for tables, not for security.
uint64_t textDigest(std::string_view text);

class SavedTargets {
 public:
  using Digest = uint64_t (*)(std::string_view);
  // relativeOf: the path below the inbox that the listed name of an index
  // is saved as. digest may be swapped for one that collides, in tests.
  explicit SavedTargets(std::function<std::string(size_t)> relativeOf, Digest digest = &textDigest);

  // The listed name of index listed was saved as relative, in the folder
  // numbered folder (the caller numbers the folders it saw from 0 up), or
  // in one it could not tell. A path, or a name in a folder, keeps the name
  // that saved it first.
  void add(size_t listed, const std::string& relative, std::optional<uint32_t> folder);

  // The listed name that saved relative first.
  std::optional<size_t> byPath(std::string_view relative) const;
  // The listed name that first saved a file named base in folder.
  std::optional<size_t> byEntry(uint32_t folder, std::string_view base) const;

  // Open addressing, a slot a file: a slot's listed is the index plus one,
  // and 0 in a free slot.
  struct Slot {
    uint32_t digest = 0;
    uint32_t listed = 0;
  };
  struct Table {
    std::vector<Slot> slots;
    size_t count = 0;
  };

 private:
  uint32_t digestOf(std::string_view text) const;

  std::function<std::string(size_t)> relativeOf_;
  Digest digest_;
  Table paths_;
  // A table of base names for each folder, so that a slot need not say
  // which folder it is in.
  std::vector<Table> entries_;
};
