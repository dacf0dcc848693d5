// Names packed and kept in the order of their bytes, each once: the order a
// vector of strings sorted with std::sort gives, whatever the bytes, the
// lengths or how the names fill the packed blocks.
#include "base/sorted_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Copies the names out by index, and checks that the C string of each one ends where its view
// does; a missing terminator between packed names would read on into the next.
std::vector<std::string> namesOf(const SortedNames& names) {
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    out.emplace_back(names[i]);
    EXPECT_EQ(std::string(names.cString(i)), out.back());
  }
  return out;
}

// Adds the names in the order given, duplicates included, so sorting and dropping repeats are left
// to the builder. sorted() is called on an rvalue, so the builder is spent afterwards.
SortedNames sortedOf(const std::vector<std::string>& names) {
  SortedNames::Builder builder;
  for (const std::string& name : names) builder.add(name);
  return std::move(builder).sorted();
}

// What std::sort and std::unique on strings make of the same names.
std::vector<std::string> expectedOf(std::vector<std::string> names) {
  // std::string compares bytes as unsigned, which puts 0xff after ASCII. The sort must come first,
  // as std::unique drops only neighbouring repeats.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

struct OrderCase {
  const char* what;
  std::vector<std::string> names;
};

// Gives count different names in scattered order: 7919 is prime and divides neither count used
// here, so i * 7919 % count meets each number once. For count 20000 and length 20, i = 1 gives
// sixteen 'n' and "7919". The min keeps the padding from wrapping below zero when the number is
// longer than length.
std::vector<std::string> manyOf(size_t count, size_t length) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string name = std::to_string((i * 7919) % count);
    names.push_back(std::string(length - std::min(length, name.size()), 'n') + name);
  }
  return names;
}

TEST(SortedNames, OrdersByBytesAndKeepsEachOnce) {
  // The two names of 70000 and 70001 bytes differ only in length, so comparing them must run to
  // the end of the shorter.
  const OrderCase cases[] = {
      {"none", {}},
      {"one", {"report.pdf"}},
      {"reversed", {"c", "b", "a"}},
      {"a prefix before the longer name", {"ab", "a", "abc", "b"}},
      {"capitals before small letters", {"b", "B", "a", "A"}},
      {"bytes above 0x7f after ASCII", {"\xc3\xa9t\xc3\xa9", "zed", "\xff", "a"}},
      {"duplicates once", {"x", "y", "x", "x", "y"}},
      {"the dot names of claims", {"f.bin", ".ferry-claim-1-f.bin", "-", "~"}},
      {"names over several blocks", manyOf(20000, 20)},
      {"names longer than a block", {std::string(70000, 'b'), "a", std::string(70001, 'b')}},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(namesOf(sortedOf(c.names)), expectedOf(c.names)) << c.what;
  }
}

// The absent names fall before the first, between two, and past the last; "ddd" also extends a
// held name, so a prefix match is not enough. An empty set must answer too.
TEST(SortedNames, FindsWhatItHolds) {
  const SortedNames names = sortedOf({"b", "d", "a", "dd"});
  for (const char* held : {"a", "b", "d", "dd"}) EXPECT_TRUE(names.contains(held)) << held;
  for (const char* absent : {"", "c", "ddd", "A", "e"}) {
    EXPECT_FALSE(names.contains(absent)) << absent;
  }
  EXPECT_FALSE(SortedNames().contains("a"));
}

struct InsertCase {
  const char* what;
  std::vector<std::string> held;
  std::vector<std::string> inserted;
};

TEST(SortedNames, InsertKeepsTheOrder) {
  // In the case of full blocks the held names start with 26 or more 'n', so "0" and "n2500x" go
  // ahead of them all and "zz" goes last.
  const InsertCase cases[] = {
      {"into none", {}, {"m"}},
      {"first, between and last", {"b", "d"}, {"a", "c", "e"}},
      {"one held already", {"a", "b"}, {"b"}},
      {"the same twice", {"a"}, {"c", "c"}},
      {"into full blocks", manyOf(5000, 30), {"0", "n2500x", "zz"}},
  };
  for (const InsertCase& c : cases) {
    SortedNames names = sortedOf(c.held);
    // Names read before keep their bytes while more come.
    const std::string_view first = names.empty() ? std::string_view() : names[0];
    // Taken before the inserts, as an independent copy to hold the view against. When "a" goes in
    // before "b", index 0 changes, yet the old view must still read "b".
    const std::string firstCopy(first);
    std::vector<std::string> all = c.held;
    for (const std::string& name : c.inserted) {
      names.insert(name);
      all.push_back(name);
    }
    EXPECT_EQ(namesOf(names), expectedOf(all)) << c.what;
    EXPECT_EQ(std::string(first), firstCopy) << c.what;
  }
}

TEST(SortedNames, RemoveIfKeepsTheRestInOrder) {
  SortedNames names = sortedOf({"a.tmp", "b", "c.tmp", "d", "e"});
  // The names taken out are the first and a middle one, so the rest must close up; the lookups
  // that follow check that searching still works on what remains.
  names.removeIf([](std::string_view name) { return name.ends_with(".tmp"); });
  EXPECT_EQ(namesOf(names), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_FALSE(names.contains("a.tmp"));
  EXPECT_TRUE(names.contains("d"));
  names.removeIf([](std::string_view) { return true; });
  EXPECT_TRUE(names.empty());
}

}  // namespace
