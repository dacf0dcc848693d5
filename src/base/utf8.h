// The UTF-8 rules ferry's JSON texts follow: shortest forms only, no
// surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

// Checks the UTF-8 sequence at p: its length when complete and valid, 0 when
// it is a valid but unfinished start, -1 when invalid.
int check(const unsigned char* p, size_t n);
// Appends the codepoint's UTF-8 form.
void append(std::string& out, uint32_t codepoint);

// Whether the whole text is UTF-8 by these rules.
bool isValid(std::string_view text);

// The largest cut at most `at` bytes into the UTF-8 text that leaves no half
// character: `at` moved back to the start of the character it falls in.
size_t characterStart(std::string_view text, size_t at);

}  // namespace utf8
