/*
 * Parses JSON by recursive descent over one string_view. value() picks a reader by the first byte,
 * and arrays and objects come back to it through sequence() and rest(), so nesting in the text is
 * nesting on the stack. A null out runs the same checks without building a tree. The first failure
 * travels up as a Status and ends the parse. checkRestOfTexts enters the same grammar in the
 * middle of a document, for a reader that consumed the start itself.
 */
#include "formats/json.h"

#include "formats/json_string_decoder.h"

namespace json {

namespace {

constexpr int kMaxDepth = 1000;  // deeper documents are refused, not recursed into

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// pos moves only forward and counts within s; errors add base to it. After a failure the parser is
// not used again, so nothing is rolled back.
struct Parser {
  std::string_view s;
  size_t pos = 0;
  int depth = 0;
  uint64_t base = 0;  // where s starts in the whole document, for offsets

  Status error(const std::string& what) const {
    return Status::error(what + " at offset " + std::to_string(base + pos));
  }
  Status unexpected(const char* context) const {
    // The end of the text has its own error, which also keeps s[pos] below from reading past the
    // end.
    if (pos >= s.size()) return Status::error(unexpectedEnd());
    return error("invalid character " + describeChar(s[pos]) + " " + context);
  }

  void skipSpace() {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
  }

  // Compares byte by byte so that the error names the first wrong one: "trux" fails at offset 3,
  // while "tru" is an unexpected end. What follows the word is left to the caller.
  Status literal(std::string_view word) {
    for (char c : word) {
      if (pos >= s.size()) return Status::error(unexpectedEnd());
      if (s[pos] != c) return unexpected("in literal");
      ++pos;
    }
    return Status();
  }

  Status digits() {
    if (pos >= s.size() || !isDigit(s[pos])) return unexpected("in numeric literal");
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    return Status();
  }

  // The caller has seen a "-" or a digit at pos, so s[pos] is readable here.
  Status number(Value* out) {
    size_t start = pos;
    if (s[pos] == '-') ++pos;
    if (pos < s.size() && s[pos] == '0') {
      // A leading zero is the whole integer part: for "012" the number ends after "0", and whoever
      // reads on meets the "1".
      ++pos;
    } else if (Status st = digits(); !st.ok()) {
      return st;
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      if (Status st = digits(); !st.ok()) return st;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
      ++pos;
      if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
      if (Status st = digits(); !st.ok()) return st;
    }
    if (out != nullptr) {
      out->type = Type::Number;
      // The literal is kept as written, so no range or precision is lost here.
      out->text = std::string(s.substr(start, pos - start));
    }
    return Status();
  }

  // out may be nullptr: the text is checked and dropped.
  Status string(std::string* out) {
    if (out != nullptr) {
      return string([out](std::string_view piece) {
        out->append(piece);
        return Status();
      });
    }
    return string([](std::string_view) { return Status(); });
  }

  Status string(const TextSink& sink) {
    ++pos;  // the opening quote
    // The reader starts after the quote and is told that place in the whole document. It gets all
    // the remaining text, and consumed then moves pos to where it stopped.
    StringReader reader(base + pos);
    size_t consumed = 0;
    Status st = reader.feed(s.substr(pos), &consumed, sink);
    if (!st.ok()) return st;
    pos += consumed;
    if (!reader.done()) return Status::error(unexpectedEnd());
    return Status();
  }

  // Reads an array or an object from its opening bracket to `close`, each
  // element or member with readItem; afterItem names the place in errors.
  template <typename ReadItem>
  Status sequence(char close, const char* afterItem, const ReadItem& readItem) {
    ++pos;
    skipSpace();
    if (pos < s.size() && s[pos] == close) {
      ++pos;
      return Status();
    }
    // Only an empty container may close without an item. rest() wants an item first, and again
    // after each comma, so "[1,]" fails at the bracket.
    return rest(close, afterItem, readItem);
  }

  // The rest of an array or an object, from where an item starts.
  template <typename ReadItem>
  Status rest(char close, const char* afterItem, const ReadItem& readItem) {
    for (;;) {
      if (Status st = readItem(); !st.ok()) return st;
      skipSpace();
      if (pos < s.size() && s[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < s.size() && s[pos] == close) {
        ++pos;
        return Status();
      }
      return unexpected(afterItem);
    }
  }

  // Reads an array from its "[", each element with readItem.
  template <typename ReadItem>
  Status items(const ReadItem& readItem) {
    return sequence(']', "after array element", readItem);
  }

  Status array(Value* out) {
    if (out != nullptr) out->type = Type::Array;
    // The pointer into items stays good because the element is read completely before the next
    // emplace_back can move the vector.
    return items([&] { return value(out != nullptr ? &out->items.emplace_back() : nullptr); });
  }

  Status object(Value* out) {
    if (out != nullptr) out->type = Type::Object;
    return sequence('}', "after object key:value pair", [&]() -> Status {
      skipSpace();
      if (pos >= s.size() || s[pos] != '"')
        return unexpected("looking for beginning of object key string");
      std::string key;
      if (Status st = string(out != nullptr ? &key : nullptr); !st.ok()) return st;
      skipSpace();
      if (pos >= s.size() || s[pos] != ':') return unexpected("after object key");
      ++pos;
      // The member is added only after its key and colon were read. A repeated key gets a member
      // of its own.
      Value* member = nullptr;
      if (out != nullptr)
        member = &out->members.emplace_back(Member{std::move(key), Value()}).value;
      return value(member);
    });
  }

  // Reads one value into *out, or only checks it when out is nullptr.
  Status value(Value* out) {
    skipSpace();
    if (pos >= s.size()) return Status::error(unexpectedEnd());
    char c = s[pos];
    if (c == '{' || c == '[') {
      // Counts the containers open around this point: the 1000th nested one is read, the 1001st is
      // refused at its bracket. The decrement below makes siblings not add up.
      if (++depth > kMaxDepth) return error("exceeded max depth");
      Status st = c == '{' ? object(out) : array(out);
      --depth;
      return st;
    }
    if (c == '"') {
      if (out != nullptr) out->type = Type::String;
      return string(out != nullptr ? &out->text : nullptr);
    }
    if (c == '-' || isDigit(c)) return number(out);
    if (c == 't' || c == 'f') {
      if (out != nullptr) {
        out->type = Type::Bool;
        out->boolean = c == 't';
      }
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      if (out != nullptr) out->type = Type::Null;
      return literal("null");
    }
    return unexpected("looking for beginning of value");
  }

  // The type of the value starting with c, if c starts one.
  static Type typeAt(char c) {
    switch (c) {
      case '{':
        return Type::Object;
      case '[':
        return Type::Array;
      case '"':
        return Type::String;
      case 't':
      case 'f':
        return Type::Bool;
      case 'n':
        return Type::Null;
      default:
        // Bytes that start no value land here too; value() then fails on them, so the type counts
        // only when the check succeeds.
        return Type::Number;
    }
  }
};

}  // namespace

const char* typeName(Type type) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "boolean";
    case Type::Number:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "value";
}

Status parse(std::string_view text, Value* out) {
  Parser p{text};
  *out = Value();
  // On failure *out keeps whatever part of the tree was built.
  if (Status st = p.value(out); !st.ok()) return st;
  p.skipSpace();
  // For "{} x" this reports the "x" at offset 3.
  if (p.pos < text.size()) return p.unexpected("after top-level value");
  return Status();
}

Status parseFirst(std::string_view text, Value* out) {
  Parser p{text};
  *out = Value();
  // Ends with the value, so "1 2" gives 1 and no error.
  return p.value(out);
}

Status checkRestOfTexts(std::string_view rest, uint64_t offset, TextsResume at, Type* type,
                        Type* otherItem) {
  // Offsets continue from the whole document: with offset 100, a fault at byte 5 of rest is
  // reported at 105.
  Parser p{rest, 0, 0, offset};
  if (at == TextsResume::Value) {
    *type = rest.empty() ? Type::Null : Parser::typeAt(rest[0]);
    *otherItem = Type::String;
    return p.value(nullptr);
  }
  *type = Type::Array;
  *otherItem = rest.empty() ? Type::Null : Parser::typeAt(rest[0]);
  // Without this, elements could nest one level deeper here than when the array is parsed from its
  // start.
  p.depth = 1;  // the outer array's
  // Starts at an item rather than a bracket; the elements after it may be of any type.
  return p.rest(']', "after array element", [&p] { return p.value(nullptr); });
}

}  // namespace json
