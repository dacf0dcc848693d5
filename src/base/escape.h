// How ferry writes bytes it does not trust, or bytes that are no text, as
// plain ASCII: one hex alphabet and one rule for control characters, shared by
// the log, the standard log, the progress line, the error texts that show
// names, the JSON writer and percent-encoding.
//
// The rule: C0 controls and DEL as \xNN, C1 controls U+0080 to U+009F
// (UTF-8 C2 80 to C2 9F) as \u00NN, lower-case hex; a terminal acts on either
// kind, so neither may reach one. What becomes of bytes that are no UTF-8 is
// the caller's business, but for oneLine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace escape {

enum class HexCase { Lower, Upper };

// Appends byte as two hex digits.
void appendHex(std::string& out, unsigned char byte, HexCase hexCase = HexCase::Lower);
// Appends count bytes as 2 * count lower-case hex digits.
void appendHex(std::string& out, const unsigned char* bytes, size_t count);

// Appends "\xNN".
void appendByteEscape(std::string& out, unsigned char byte);

// True for C0 controls and DEL.
bool isC0OrDel(unsigned char c);
// True when s[i] and s[i + 1] are the UTF-8 encoding of a C1 control. 0xC2
// never continues another character, so C2 80..C2 9F is always one.
bool isC1At(std::string_view s, size_t i);

// When a control character starts at s[i], appends its escape and returns
// how many bytes of s it took (1 or 2); otherwise appends nothing and
// returns 0.
size_t appendControl(std::string& out, std::string_view s, size_t i);

// s with every control character escaped, and every byte that is not part
// of a valid UTF-8 sequence as \xNN; valid UTF-8 kept as it is. One line of
// valid UTF-8 that cannot steer a terminal.
std::string oneLine(std::string_view s);

}  // namespace escape
