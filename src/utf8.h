// The UTF-8 rules ferry's JSON texts follow: shortest forms only, no
// surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json {

// Checks the UTF-8 sequence at p: its length when complete and valid, 0 when
// it is a valid but unfinished start, -1 when invalid.
int utf8Check(const unsigned char* p, size_t n);
void appendUtf8(std::string& out, uint32_t codepoint);

}  // namespace json
