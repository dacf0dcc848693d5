// The server's answers read as they arrive: the list taken up to its cap
// and not a byte past it, decoded in any pieces with the errors of a whole
// read, read from its start when asked again, an
// overlong name kept as a short head and its length, at most the capped
// number of names; a fetched file's base64 decoded alike by the vector
// kernels and the scalar code, and text that decodes to too little
// refused.
#include "exchange/answers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "actions/download_names.h"
#include "formats/base64.h"
#include "text/shown_name.h"

namespace {

TEST(ListAnswer, TakesUpToTheCapAndNotOneByteMore) {
  ListedNames names;
  ListAnswerDecoder answer(&names, 10);
  EXPECT_TRUE(answer.feed("[\"abc").ok());
  EXPECT_TRUE(answer.feed("\",\"\"]").ok());
  Status st = answer.feed(" ");
  EXPECT_EQ(st.message(), "list answer larger than 10 bytes");
  EXPECT_TRUE(answer.finish().ok());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.text(0), "abc");
}

std::vector<std::string> texts(const ListedNames& names) {
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names.length(i), names.text(i).size()) << names.text(i);
    out.emplace_back(names.text(i));
  }
  return out;
}

// The answer as it arrives: whole, a byte at a time, or in uneven pieces.
Status decodeInPieces(const std::string& body, size_t piece, ListedNames* names,
                      size_t maxNames = kMaxListNames) {
  ListAnswerDecoder answer(names, kMaxListAnswer, maxNames);
  for (size_t at = 0; at < body.size(); at += piece) {
    if (Status st = answer.feed(std::string_view(body).substr(at, piece)); !st.ok()) return st;
  }
  return answer.finish();
}

struct ListCase {
  std::string body;
  std::vector<std::string> names;
  std::string error;
};

// The list is read without building its value, with the errors of reading it
// whole: a syntax error anywhere before a wrong type.
TEST(ListAnswer, DecodesTheNamesOrTheFirstError) {
  const ListCase cases[] = {
      {R"(["a", null, "b\u00e9", ""])", {"a", "", "b\xC3\xA9", ""}, ""},
      {"null", {}, ""},
      {" [ ] trailing", {}, ""},
      {R"({"a":1})", {}, "cannot decode object as a list of file names"},
      {R"("a")", {}, "cannot decode string as a list of file names"},
      {"12", {}, "cannot decode number as a list of file names"},
      {R"(["a", 1, "b"])", {}, "cannot decode number as a file name"},
      {R"(["a", {"k": [true]}, false])", {}, "cannot decode object as a file name"},
      {R"(["a", [], 1])", {}, "cannot decode array as a file name"},
      {R"({"a":)", {}, "unexpected end of JSON input"},
      {R"(["a", 1, )", {}, "unexpected end of JSON input"},
      {R"(["a", 1, x])", {}, "invalid character 'x' looking for beginning of value at offset 9"},
      {R"(["a" "b"])", {}, "invalid character '\"' after array element at offset 5"},
      {"[nul]", {}, "invalid character ']' in literal at offset 4"},
      {R"(["a\x"])", {}, "invalid character 'x' in string escape code at offset 4"},
      {std::string(1001, '['), {}, "exceeded max depth at offset 1000"},
  };
  for (const ListCase& c : cases) {
    for (size_t piece : {c.body.size() + 1, size_t{1}, size_t{3}}) {
      ListedNames names;
      names.add("left over");
      Status st = decodeInPieces(c.body, piece, &names);
      EXPECT_EQ(st.message(), c.error) << c.body << " in pieces of " << piece;
      EXPECT_EQ(texts(names), c.names) << c.body << " in pieces of " << piece;
    }
  }
}

// Asked again, the list is read from its start: nothing of the answer cut
// short stays.
TEST(ListAnswer, AnAnswerBegunAgainIsReadFromItsStart) {
  ListedNames names;
  ListAnswerDecoder answer(&names, 20);
  EXPECT_TRUE(answer.feed(R"(["a", "b", {"x)").ok());
  answer.restart();
  EXPECT_TRUE(answer.feed(R"(["c", "d"])").ok());
  EXPECT_TRUE(answer.finish().ok());
  EXPECT_EQ(texts(names), (std::vector<std::string>{"c", "d"}));
  // The cap counts the answer begun again alone.
  answer.restart();
  EXPECT_TRUE(answer.feed(std::string(20, ' ')).ok());
  EXPECT_EQ(answer.feed(" ").message(), "list answer larger than 20 bytes");
}

// A name past the length cap keeps only a short head, cut between
// characters, and its length; one at the cap is kept whole.
TEST(ListAnswer, KeepsOnlyTheHeadOfAnOverlongName) {
  const std::string atCap(kMaxNameBytes, 'a');
  // "é" is two bytes: the 200-byte cut would split the hundredth.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\u00e9";
  ListedNames names;
  ASSERT_TRUE(
      decodeInPieces("[\"" + atCap + "\", \"" + atCap + "b\", \"x" + accents + "\"]", 1000, &names)
          .ok());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], (ListedName{atCap, kMaxNameBytes}));
  EXPECT_TRUE(checkNameLength(names[0]).ok());
  EXPECT_EQ(names[1], (ListedName{std::string(kShownNameBytes, 'a'), kMaxNameBytes + 1}));
  EXPECT_EQ(checkNameLength(names[1]).message(), "refused file name: longer than 4096 bytes");
  EXPECT_EQ(shownName(names[1]), std::string(kShownNameBytes, 'a') + "... (4097 bytes)");
  std::string head = "x";
  for (int i = 0; i < 99; ++i) head += "\xC3\xA9";
  EXPECT_EQ(names[2], (ListedName{head, 6001}));
}

TEST(ListAnswer, HoldsAtMostTheCappedNumberOfNames) {
  ListedNames names;
  EXPECT_TRUE(decodeInPieces(R"(["", "", ""])", 2, &names, 3).ok());
  EXPECT_EQ(names.size(), 3u);
  Status st = decodeInPieces(R"(["", "", "", ""])", 2, &names, 3);
  EXPECT_EQ(st.message(), "list answer holds more than 3 names");
  EXPECT_TRUE(names.empty());
}

struct FetchOutcome {
  bool ok;
  std::string message;
  std::string bytes;
  bool operator==(const FetchOutcome&) const = default;
};

FetchOutcome decodeAnswer(std::string_view body, size_t piece) {
  FetchAnswerDecoder answer;
  FetchOutcome r{true, "", ""};
  ByteBuffer bytes;
  Status st;
  for (size_t i = 0; i < body.size() && st.ok(); i += piece) {
    st = answer.feed(body.substr(i, piece), &bytes);
  }
  if (st.ok()) st = answer.finish();
  r.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  r.ok = st.ok();
  r.message = st.message();
  return r;
}

// The vector kernels take runs of base64 straight from the body, past the
// JSON text reader; whatever the reader must see (escapes, bad bytes, the
// closing quote, padding) has to come out as with the scalar code, which
// leaves everything to the reader.
TEST(FetchAnswer, VectorKernelsDecodeLikeTheScalarCode) {
  const std::string run = base64::encode(std::string(60, 'x'));  // 80 characters
  const std::string bodies[] = {
      "\"" + run + run + "\"",
      "\"" + run + "\\u0041" + run.substr(1) + "\"",  // an escaped letter
      "\"" + run + "\\r\\n" + run + "\"",             // escaped line break
      "\"" + run + "\xc3\xa9" + run + "\"",           // a non-ASCII character
      "\"" + run + "\\ud83d" + run + "\"",            // a lone surrogate
      "\"" + run + "\x01" + run + "\"",               // a control character
      "\"" + run + "Zg==" + run + "\"",               // data after padding
      "\"" + run + "Zg==\"",                          // padding at the end
      "\"" + run + run.substr(3) + "\"",              // a group cut short
      "\"" + run + run,                               // no closing quote
      "\"" + run + "\" trailing",                     // after the value
  };
  const base64::Kernel best = base64::activeKernel();
  for (const std::string& body : bodies) {
    for (size_t piece : {body.size(), size_t{1}, size_t{7}, size_t{33}}) {
      base64::useKernel(base64::Kernel::Scalar);
      FetchOutcome want = decodeAnswer(body, piece);
      base64::useKernel(best);
      EXPECT_EQ(decodeAnswer(body, piece), want)
          << "body " << body.size() << " bytes in pieces of " << piece << ": " << want.message;
    }
  }
  base64::useKernel(best);
}

// Text that decodes to nothing (blanks before the value, line breaks in
// it) is bounded; the wordiest real encodings stay well within the bound.
TEST(FetchAnswer, RefusesTextThatDecodesToTooLittle) {
  const std::string content(100000, 'x');
  std::string escaped = "\"";
  std::string perLine = "\"";
  size_t column = 0;
  for (char c : base64::encode(content)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
    escaped += buf;
    perLine += buf;
    if (++column % 4 == 0) perLine += "\\u000d\\u000a";
  }
  escaped += "\"";
  perLine += "\"";
  const std::string breaks = [] {
    std::string s;
    for (int i = 0; i < 40000; ++i) s += "\\n";
    return s;
  }();
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"every character escaped", escaped, true},
      {"escaped, a line break every four", perLine, true},
      {"blanks before the value", std::string(100000, ' ') + "\"eA==\"", false},
      {"line breaks after the padding", "\"eA==" + breaks + "\"", false},
      {"line breaks before the data", "\"" + breaks + "eA==\"", false},
  };
  for (const Case& c : cases) {
    FetchOutcome r = decodeAnswer(c.body, 4096);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.message;
    if (c.ok) {
      EXPECT_EQ(r.bytes, content) << c.what;
    }
  }
}

}  // namespace
