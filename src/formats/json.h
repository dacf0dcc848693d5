// ferry's JSON tree reader. It validates strictly (only space, tab, LF and CR
// as white space; no byte-order mark), replaces invalid UTF-8 and unpaired
// surrogate escapes with U+FFFD and reports errors with the byte offset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // a String's decoded text, or a Number's literal
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, duplicates kept
};

struct Member {
  std::string key;
  Value value;
};

const char* typeName(Type type);

// Parses a text that must hold exactly one value, with optional white space
// around it.
Status parse(std::string_view text, Value* out);

// Parses the first value of the text; whatever follows it is not looked at.
Status parseFirst(std::string_view text, Value* out);

// For a reader that reads an array of texts (or null) as it arrives and
// meets something other than a text or null where it does not read on: the
// rest of the document from there, which starts at offset of the whole, is
// checked as parseFirst checks a value, with the same errors and offsets.
// Value: rest starts at the first value (not an array), after its blanks;
// *type gets that value's type. Element: rest starts at an array element
// that is no text and no null, after its blanks; *type is Array and
// *otherItem gets that element's type.
enum class TextsResume { Value, Element };
Status checkRestOfTexts(std::string_view rest, uint64_t offset, TextsResume at, Type* type,
                        Type* otherItem);

}  // namespace json
