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

// Reads the first value of a text that should be an array of texts without
// building it, so that a large one costs no more than its texts. *type gets
// the value's type. For an array, each element that is a text or null (as
// "") goes to item in order, until one of another type, whose type goes to
// *otherItem (Type::String when there is none). The value is checked whole
// either way: the errors are parseFirst's. Of each text only the first keep
// bytes are held and handed on, with the length of the whole text, so that
// one huge text costs no more than keep bytes.
Status parseFirstTexts(std::string_view text, Type* type, Type* otherItem, size_t keep,
                       const std::function<void(std::string&&, uint64_t length)>& item);

// For a reader that reads the start of such a value itself, as it arrives,
// and meets something other than a text or null where it does not read on:
// the rest of the document from there, which starts at offset of the whole,
// checked as parseFirstTexts would. Value: rest starts at the first value,
// after its blanks. Element: rest starts at an array element that is no
// text and no null, after its blanks (*otherItem gets its type).
enum class TextsResume { Value, Element };
Status checkRestOfTexts(std::string_view rest, uint64_t offset, TextsResume at, Type* type,
                        Type* otherItem);

}  // namespace json
