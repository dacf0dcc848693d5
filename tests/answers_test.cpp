/*
 * Checks the path of a list answer from raw bytes to file names, and the check each name meets
 * before it becomes a path in the inbox. The collector gathers pieces of the body up to a byte
 * cap, the decoder turns a body into names up to a count cap, and the name check gives back a
 * cleaned relative path or refuses. Failures are compared by their exact message, so rewording one
 * in the code breaks these tests.
 */
#include "answers.h"

#include <gtest/gtest.h>

namespace {

TEST(ListAnswer, GathersUpToTheCapAndNotOneByteMore) {
  std::string body;
  // The sink writes into body through the pointer, so body must outlive it. Two pieces of 5 bytes
  // fill the cap of 10 exactly and are still taken.
  http::BodySink sink = listCollector(&body, 10);
  EXPECT_TRUE(sink("[\"abc", 5).ok());
  EXPECT_TRUE(sink("\",\"\"]", 5).ok());
  EXPECT_EQ(body, "[\"abc\",\"\"]");
  Status st = sink(" ", 1);
  EXPECT_EQ(st.message(), "list answer larger than 10 bytes");
  EXPECT_EQ(body.size(), 10u);
}

// An empty error means the body must decode; with an error, names is empty because a failed decode
// leaves none behind.
struct ListCase {
  std::string body;
  std::vector<std::string> names;
  std::string error;
};

// The list is read without building its value, with the errors of reading it
// whole: a syntax error anywhere before a wrong type.
TEST(ListAnswer, DecodesTheNamesOrTheFirstError) {
  // Offsets count bytes from 0: in ["a", 1, x] the x is at 9, and it is reported although the
  // wrongly typed 1 stands earlier, at 6. Of 1001 open brackets, the last, at offset 1000, is one
  // level too deep.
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
    // Starts filled, so a decode that appended to the caller's vector, or left it alone on an
    // error, would show.
    std::vector<std::string> names = {"left over"};
    Status st = decodeFileList(c.body, &names);
    EXPECT_EQ(st.message(), c.error) << c.body;
    EXPECT_EQ(names, c.names) << c.body;
  }
}

TEST(ListAnswer, HoldsAtMostTheCappedNumberOfNames) {
  std::vector<std::string> names;
  EXPECT_TRUE(decodeFileList(R"(["", "", ""])", &names, 3).ok());
  EXPECT_EQ(names.size(), 3u);
  // The fourth name passes the cap of 3, and the three read before it are dropped too. Empty names
  // count like others.
  Status st = decodeFileList(R"(["", "", "", ""])", &names, 3);
  EXPECT_EQ(st.message(), "list answer holds more than 3 names");
  EXPECT_TRUE(names.empty());
}

TEST(DownloadName, AcceptsRelativeNamesBelowTheInbox) {
  const std::pair<std::string, std::string> accepted[] = {
      {"report.pdf", "report.pdf"},
      {"2025/report.pdf", "2025/report.pdf"},
      {"/x", "x"},
      {"a/../b", "b"},
      {"a//./b/", "a/b"},
      {"..x", "..x"},
      {"C:/x", "C:/x"},
      {"a\\..\\b", "a\\..\\b"},  // no drives or backslashes here
  };
  for (const auto& [name, relative] : accepted) {
    std::string out;
    Status st = checkDownloadName(name, &out);
    EXPECT_TRUE(st.ok()) << name << ": " << st.message();
    EXPECT_EQ(out, relative);
  }
}

TEST(DownloadName, RefusesNamesThatLeaveTheInbox) {
  // "a/.." resolves to the inbox itself, which is no file. The NUL case needs its explicit length,
  // since a plain literal would end at "a".
  const std::string refused[] = {
      "",     ".",    "/", "..", "../x", "a/../../x", "/../x", "a/..", std::string("a\0b", 3),
      "a\nb", "a\x7f"};
  for (const std::string& name : refused) {
    std::string out;
    Status st = checkDownloadName(name, &out);
    EXPECT_FALSE(st.ok()) << name;
  }
  std::string out;
  EXPECT_EQ(checkDownloadName("../x\n", &out).message(),
            "refused file name \"../x\\x0a\": it does not name a file inside the inbox");
}

}  // namespace
