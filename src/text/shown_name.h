// How a log entry or a console line shows a name or a path: whole up to
// kShownNameBytes, and beyond that cut, with its length, so that no name a
// server lists or a producer chooses can make one line long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

constexpr size_t kShownNameBytes = 200;

// name itself when at most kShownNameBytes long; otherwise its first
// kShownNameBytes (cut back to a character boundary), then
// "... (N bytes)" with its whole length.
std::string shownName(std::string_view name);
// The same for a name of which only head is held, length bytes in all.
std::string shownName(std::string_view head, uint64_t length);

// text with every occurrence of each of names that is longer than
// kShownNameBytes replaced by its shown form: an error text from deeper
// down names the file whole. Give the longer names first (a path before the
// name it ends in).
std::string withNamesShown(std::string text, std::initializer_list<std::string_view> names);
