// Which listed names a download may take: a name becomes a path below the
// inbox, read lexically and never as a drive or with backslashes, and a
// name that would leave the inbox, name nothing or hold a control
// character is refused, its refusal showing the name made one line.
#include "actions/download_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
