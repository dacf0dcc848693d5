#include "actions/saved_targets.h"

#include <algorithm>
#include <utility>

#include "base/paths.h"

namespace {

using Slot = SavedTargets::Slot;
using Table = SavedTargets::Table;

// The slot where a digest's search starts: its place in [0, slots), by its
// high bits.
size_t home(uint32_t digest, size_t slots) {
  return static_cast<size_t>((static_cast<uint64_t>(digest) * slots) >> 32);
}

// The first slot from digest's home on that holds it and that matches
// accepts, or none. A free slot ends the search.
template <typename Matches>
const Slot* findSlot(const Table& table, uint32_t digest, const Matches& matches) {
  const std::vector<Slot>& slots = table.slots;
  if (slots.empty()) return nullptr;
  for (size_t i = home(digest, slots.size());; i = (i + 1) % slots.size()) {
    const Slot& slot = slots[i];
    if (slot.listed == 0) return nullptr;
    if (slot.digest == digest && matches(slot)) return &slot;
  }
}

void place(std::vector<Slot>* slots, const Slot& slot) {
  for (size_t i = home(slot.digest, slots->size());; i = (i + 1) % slots->size()) {
    if ((*slots)[i].listed == 0) {
      (*slots)[i] = slot;
      return;
    }
  }
}

// Up to nine slots in ten are taken: a search past a few taken slots
// compares only their digests. A table grows by a quarter, so that neither
// its free slots nor its old copy while it grows cost much.
void insert(Table* table, const Slot& slot) {
  if ((table->count + 1) * 10 > table->slots.size() * 9) {
    std::vector<Slot> old = std::move(table->slots);
    table->slots = std::vector<Slot>(std::max<size_t>(4, old.size() + old.size() / 4 + 1));
    for (const Slot& s : old) {
      if (s.listed != 0) place(&table->slots, s);
    }
  }
  place(&table->slots, slot);
  ++table->count;
}

}  // namespace

uint64_t textDigest(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // FNV's low bits mix poorly: a finisher spreads every byte over all 64.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

SavedTargets::SavedTargets(std::function<std::string(size_t)> relativeOf, Digest digest)
    : relativeOf_(std::move(relativeOf)), digest_(digest) {}

uint32_t SavedTargets::digestOf(std::string_view text) const {
  const uint64_t digest = digest_(text);
  return static_cast<uint32_t>(digest ^ (digest >> 32));
}

void SavedTargets::add(size_t listed, const std::string& relative, std::optional<uint32_t> folder) {
  const auto slotListed = static_cast<uint32_t>(listed + 1);
  if (!byPath(relative)) insert(&paths_, Slot{digestOf(relative), slotListed});
  if (!folder) return;
  const std::string base = baseName(relative);
  if (*folder >= entries_.size()) entries_.resize(*folder + 1);
  if (!byEntry(*folder, base)) insert(&entries_[*folder], Slot{digestOf(base), slotListed});
}

std::optional<size_t> SavedTargets::byPath(std::string_view relative) const {
  const Slot* slot = findSlot(paths_, digestOf(relative),
                              [&](const Slot& s) { return relativeOf_(s.listed - 1) == relative; });
  if (slot == nullptr) return std::nullopt;
  return slot->listed - 1;
}

std::optional<size_t> SavedTargets::byEntry(uint32_t folder, std::string_view base) const {
  if (folder >= entries_.size()) return std::nullopt;
  const Slot* slot = findSlot(entries_[folder], digestOf(base), [&](const Slot& s) {
    return baseName(relativeOf_(s.listed - 1)) == base;
  });
  if (slot == nullptr) return std::nullopt;
  return slot->listed - 1;
}
