// How far apart two short texts are, for naming the option or key that a
// typo was meant to be.
#pragma once

#include <cstddef>
#include <string_view>

// The fewest edits (a character inserted, removed or replaced, or two
// neighbours swapped) that turn a into b. Quadratic: for short texts.
size_t editDistance(std::string_view a, std::string_view b);
