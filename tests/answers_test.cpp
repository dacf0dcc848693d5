#include "answers.h"

#include <gtest/gtest.h>

namespace {

TEST(ListAnswer, GathersUpToTheCapAndNotOneByteMore) {
  std::string body;
  http::BodySink sink = listCollector(&body, 10);
  EXPECT_TRUE(sink("[\"abc", 5).ok());
  EXPECT_TRUE(sink("\",\"\"]", 5).ok());
  EXPECT_EQ(body, "[\"abc\",\"\"]");
  Status st = sink(" ", 1);
  EXPECT_EQ(st.message(), "list answer larger than 10 bytes");
  EXPECT_EQ(body.size(), 10u);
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
