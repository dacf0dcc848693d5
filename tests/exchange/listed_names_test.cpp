// The compact store of a list's names: each name comes back as it went in,
// whatever the pieces it came in and wherever the blocks it fills end, an
// overlong one as its head and its length; cleared, it starts over.
#include "exchange/listed_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/shown_name.h"

namespace {

// Many names, some of the longest kept whole, fill several blocks: names of
// every kind fall on the blocks' ends. The first ones, of the longest
// length kept, fill a block to its last byte; an empty name follows.
std::vector<std::string> manyNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.emplace_back(kMaxNameBytes, static_cast<char>('A' + i % 26));
    if (i == 255) names.emplace_back();
  }
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
  for (int i = 0; i < 3000; ++i) {
    const uint32_t kind = next() % 8;
    const size_t length = kind == 0   ? 0
                          : kind == 1 ? kMaxNameBytes
                          : kind == 2 ? kMaxNameBytes + 1 + next() % 3000
                                      : next() % 3000;
    std::string name(length, static_cast<char>('a' + i % 26));
    name += std::to_string(i);
    names.push_back(kind == 0 ? std::string() : name);
  }
  return names;
}

// The name as the store keeps it.
ListedName kept(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return {name, name.size()};
  return {name.substr(0, kShownNameBytes), name.size()};
}

TEST(ListedNames, GivesBackEachNameInWhateverPiecesItCame) {
  const std::vector<std::string> names = manyNames();
  for (size_t piece : {size_t{1} << 20, size_t{1}, size_t{7}, size_t{1000}}) {
    ListedNames store;
    for (const std::string& name : names) {
      for (size_t at = 0; at < name.size(); at += piece) {
        store.extend(std::string_view(name).substr(at, piece));
      }
      store.endName();
    }
    ASSERT_EQ(store.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(store[i], kept(names[i])) << "name " << i << " in pieces of " << piece;
    }
  }
}

TEST(ListedNames, ClearedStartsOver) {
  ListedNames store;
  for (const std::string& name : manyNames()) store.add(name);
  store.clear();
  EXPECT_TRUE(store.empty());
  store.add("");
  store.add("b");
  store.add(std::string(kMaxNameBytes + 1, 'c'));
  ASSERT_EQ(store.size(), 3u);
  EXPECT_EQ(store[0], (ListedName{"", 0}));
  EXPECT_EQ(store[1], (ListedName{"b", 1}));
  EXPECT_EQ(store[2], (ListedName{std::string(kShownNameBytes, 'c'), kMaxNameBytes + 1}));
}

}  // namespace
