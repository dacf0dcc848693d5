// A folder's label in the status file: as the path is written up to its
// bound, and past it cut after whole characters and ended by a digest of the
// whole path, so that the label stays bounded and valid UTF-8 whatever the
// path's bytes, two paths that share the kept part stay apart, and a
// status file written before labels were cut still carries over.
#include "cli/metric_labels.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "cli/status_file.h"
#include "param_name.h"
#include "run/run_tally.h"

namespace {

// A folder's label stays short enough for the file to read back whatever
// the path (up to PATH_MAX, any bytes): a long one keeps its first
// characters and a digest of the whole path.
struct LongLabelCase {
  const char* name;
  std::string unit;  // repeated into a path of 4,095 bytes, the longest getcwd gives
};

void PrintTo(const LongLabelCase& c, std::ostream* os) { *os << c.name; }

class LongFolderLabel : public ::testing::TestWithParam<LongLabelCase> {};

// A path of `size` bytes, `unit` repeated: 4,095 is the longest getcwd gives.
std::string longPath(const std::string& unit, size_t size = 4095) {
  std::string path = "/";
  while (path.size() + unit.size() <= size) path += unit;
  return path + std::string(size - path.size(), 'z');
}

TEST_P(LongFolderLabel, IsBoundedStableAndReadsBack) {
  const std::string path = longPath(GetParam().unit);
  const std::string label = folderLabel(path);
  EXPECT_LE(label.size(), kMaxFolderLabel);
  EXPECT_TRUE(utf8::isValid(label)) << label;
  const std::string whole = labelValue(path);
  const size_t cut = label.size() - 35;
  EXPECT_EQ(label.substr(cut, 3), "...") << label;
  EXPECT_EQ(whole.substr(0, cut), label.substr(0, cut)) << label;  // a prefix of whole characters
  // Short of the room by less than one character, at most 7 bytes ("\\u0085").
  EXPECT_GT(cut + 7, kMaxFolderLabel - 35) << label;
  EXPECT_EQ(label.find_first_not_of("0123456789abcdef", cut + 3), std::string::npos) << label;
  EXPECT_EQ(folderLabel(path), label);
  // Paths that differ only past the kept part are told apart.
  std::string other = path;
  other.back() = 'y';
  EXPECT_NE(folderLabel(other), label);

  RunRecord run;
  run.folder = path;
  run.outcome = Outcome::Failed;
  run.transfers.countFile(tally::Action::Upload, true, 1);
  const std::string first = formatStatus(run, "");
  const std::string key =
      "ferry_files_total{folder=\"" + label + "\",action=\"upload\",result=\"ok\"} ";
  EXPECT_NE(first.find("\n" + key + "1\n"), std::string::npos) << first;
  EXPECT_NE(formatStatus(run, first).find("\n" + key + "2\n"), std::string::npos);
  // What ferry wrote before labels were cut carries over too.
  const std::string uncut =
      "ferry_files_total{folder=\"" + whole + "\",action=\"upload\",result=\"ok\"} 7\n";
  EXPECT_NE(formatStatus(run, uncut).find("\n" + key + "8\n"), std::string::npos);
  run.folder = other;
  EXPECT_NE(formatStatus(run, first).find(",action=\"upload\",result=\"ok\"} 1\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongFolderLabel,
    ::testing::Values(LongLabelCase{"ascii", "abcdefgh/"}, LongLabelCase{"not_utf8", "\xff"},
                      LongLabelCase{"quotes_and_backslashes", "\"\\"},
                      LongLabelCase{"controls", "\x01\n"}, LongLabelCase{"c1_controls", "\xc2\x85"},
                      LongLabelCase{"multibyte", "\xe2\x82\xac\xf0\x9f\x98\x80"},
                      LongLabelCase{"mixed", "a\xc3\xa9\xff\"\x7f"}),
    ParamName());

// The label of an ordinary path, up to the bound, is the path as written.
TEST(StatusFile, FolderLabelUpToTheBoundIsThePathWhole) {
  for (const std::string& path :
       {std::string("/var/lib/ferry/a"), longPath("abc/", 512), longPath("\"", 256)}) {
    EXPECT_EQ(folderLabel(path), labelValue(path)) << path;
  }
  EXPECT_NE(folderLabel(longPath("abc/", 513)), labelValue(longPath("abc/", 513)));
}

}  // namespace
