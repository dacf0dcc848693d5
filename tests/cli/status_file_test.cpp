// The status file as monitoring reads it: every sample labelled with the
// folder, escaped so that the file stays valid UTF-8 one sample a line; the
// counters carried over from the previous file of the same folder and
// nothing else (no other folder's, nothing but plain decimals, no future
// last success); the outbox's waiting files aged from their birth time;
// the largest file ferry can write read back whole; and the file readable
// by a collector running as another user.
#include "cli/status_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "param_name.h"
#include "run/run_tally.h"
#include "workspace.h"

namespace {

struct CarryCase {
  const char* name;
  Outcome outcome;
  std::string previous;
  std::string lastSuccess;  // the sample line, "" when absent
  std::string uploadsOk;    // ferry_files_total{action="upload",result="ok"}
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class CarryOver : public ::testing::TestWithParam<CarryCase> {};

// A record with no transfers: only what the previous file brings shows in
// the counters.
TEST_P(CarryOver, TakesWhatThePreviousFileHeldAndNothingElse) {
  const CarryCase& c = GetParam();
  RunRecord run;
  run.startSeconds = 100;
  run.endSeconds = 200.5;
  run.outcome = c.outcome;
  run.folder = "/srv/a";
  const std::string text = formatStatus(run, c.previous);
  const std::string success = "\nferry_last_success_time_seconds{folder=\"/srv/a\"} ";
  if (c.lastSuccess.empty()) {
    EXPECT_EQ(text.find(success), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find(success + c.lastSuccess + "\n"), std::string::npos) << text;
  }
  EXPECT_NE(text.find("\nferry_files_total{folder=\"/srv/a\",action=\"upload\",result=\"ok\"} " +
                      c.uploadsOk + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ferry_outbox_files"), std::string::npos);  // unknown here
}

const char kPrevious[] =
    "# TYPE ferry_last_success_time_seconds gauge\n"
    "ferry_last_success_time_seconds 50.250\n"
    "ferry_files_total{action=\"upload\",result=\"ok\"} 7\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CarryOver,
    ::testing::Values(
        CarryCase{"first_run_ok", Outcome::Ok, "", "200.500", "0"},
        CarryCase{"first_run_failed", Outcome::Failed, "", "", "0"},
        CarryCase{"ok_takes_its_own_end", Outcome::Ok, kPrevious, "200.500", "7"},
        CarryCase{"failed_keeps_the_last_success", Outcome::Failed, kPrevious, "50.250", "7"},
        CarryCase{"stopped_keeps_the_last_success", Outcome::Stopped, kPrevious, "50.250", "7"},
        // Every digit of a large count, not the first 63 of them.
        CarryCase{"huge_counts_written_whole", Outcome::Failed,
                  "ferry_files_total{action=\"upload\",result=\"ok\"} "
                  "10000000000000000725314363815292351261583744096465219555182101554790400\n",
                  "", "10000000000000000725314363815292351261583744096465219555182101554790400"},
        // What this folder's earlier runs wrote, and what ferry wrote before
        // the label; never another instance's series.
        CarryCase{"same_folder_carried", Outcome::Failed,
                  "ferry_last_success_time_seconds{folder=\"/srv/a\"} 50.250\n"
                  "ferry_files_total{folder=\"/srv/a\",action=\"upload\",result=\"ok\"} 7\n",
                  "50.250", "7"},
        CarryCase{"folder_label_anywhere_carried", Outcome::Failed,
                  "ferry_files_total{action=\"upload\",folder=\"/srv/a\",result=\"ok\"} 7\n", "",
                  "7"},
        CarryCase{"other_folder_not_carried", Outcome::Failed,
                  "ferry_last_success_time_seconds{folder=\"/srv/b\"} 50.250\n"
                  "ferry_files_total{folder=\"/srv/b\",action=\"upload\",result=\"ok\"} 7\n",
                  "", "0"},
        CarryCase{"folder_prefix_not_carried", Outcome::Failed,
                  "ferry_files_total{folder=\"/srv/a/x\",action=\"upload\",result=\"ok\"} 7\n", "",
                  "0"},
        CarryCase{"broken_labels_not_carried", Outcome::Failed,
                  "ferry_files_total{folder=\"/srv/a,action=\"upload\",result=\"ok\"} 7\n"
                  "ferry_last_success_time_seconds{folder=/srv/a} 50.250\n",
                  "", "0"},
        CarryCase{"last_success_at_the_start_kept", Outcome::Failed,
                  "ferry_last_success_time_seconds 100.000\n", "100.000", "0"},
        // A future time would silence a staleness alert for good.
        CarryCase{"last_success_after_the_start_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds 100.001\n", "", "0"},
        // Only what ferry writes, plain decimals, is carried over.
        CarryCase{"hexadecimal_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds 0x10\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} 0x10\n",
                  "", "0"},
        CarryCase{"exponent_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds 5e1\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} 1e308\n",
                  "", "0"},
        CarryCase{"sign_and_bare_point_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds +50\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} 7.\n",
                  "", "0"},
        CarryCase{"garbage_counts_as_nothing", Outcome::Failed,
                  "ferry_last_success_time_seconds nan\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} -3\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"}\n"
                  "\x01\x02 junk",
                  "", "0"}),
    ParamName());

// The run's own counts come from its record, by action and result, and add
// to what the previous file counted.
TEST(StatusFile, CountsTheRecordsTransfers) {
  RunRecord run;
  run.folder = "/srv/a";
  run.transfers.countFile(tally::Action::Upload, true, 100);
  run.transfers.countFile(tally::Action::Upload, true, 20);
  run.transfers.countFile(tally::Action::Download, false, 3);
  const std::string text =
      formatStatus(run,
                   "ferry_files_total{action=\"upload\",result=\"ok\"} 7\n"
                   "ferry_file_bytes_total{action=\"download\",result=\"failed\"} 10\n");
  for (const char* sample : {
           "ferry_run_files{folder=\"/srv/a\",action=\"upload\",result=\"ok\"} 2\n",
           "ferry_run_file_bytes{folder=\"/srv/a\",action=\"upload\",result=\"ok\"} 120\n",
           "ferry_run_files{folder=\"/srv/a\",action=\"upload\",result=\"failed\"} 0\n",
           "ferry_run_files{folder=\"/srv/a\",action=\"download\",result=\"failed\"} 1\n",
           "ferry_run_file_bytes{folder=\"/srv/a\",action=\"download\",result=\"failed\"} 3\n",
           "ferry_files_total{folder=\"/srv/a\",action=\"upload\",result=\"ok\"} 9\n",
           "ferry_file_bytes_total{folder=\"/srv/a\",action=\"download\",result=\"failed\"} 13\n",
       }) {
    EXPECT_NE(text.find(std::string("\n") + sample), std::string::npos) << sample << text;
  }
}

// Every sample of the file carries the folder; none lacks it.
TEST(StatusFile, EverySampleNamesTheFolder) {
  RunRecord run;
  run.folder = "/srv/a";
  run.runId = "0b7e3c1a-1111-4222-8333-444455556666";
  run.outbox = OutboxState{2, 90};
  run.endSeconds = 100;
  const std::string text = formatStatus(run, "");
  size_t samples = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line[0] == '#') continue;
    ++samples;
    EXPECT_NE(line.find("{folder=\"/srv/a\""), std::string::npos) << line;
  }
  EXPECT_GT(samples, 20u);
  // The run id as a comment: a label would make each run a new series.
  EXPECT_EQ(text.rfind("# ferry run 0b7e3c1a-1111-4222-8333-444455556666\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nferry_build_info{folder=\"/srv/a\",version=\""), std::string::npos);
  EXPECT_NE(text.find("\nferry_outbox_files{folder=\"/srv/a\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("\nferry_outbox_oldest_file_age_seconds{folder=\"/srv/a\"} 10.000\n"),
            std::string::npos)
      << text;
}

struct AgeCase {
  const char* name;
  OutboxState outbox;
  const char* age;
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class OldestFileAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(OldestFileAge, IsTheWaitUpToTheRunsEnd) {
  RunRecord run;
  run.endSeconds = 1000;
  run.outbox = GetParam().outbox;
  EXPECT_NE(formatStatus(run, "").find(
                std::string("\nferry_outbox_oldest_file_age_seconds{folder=\"\"} ") +
                GetParam().age + "\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldestFileAge,
    ::testing::Values(AgeCase{"none_waiting", OutboxState{0, 0}, "0.000"},
                      AgeCase{"one_waiting", OutboxState{1, 400.25}, "599.750"},
                      // A clock set back makes no negative age.
                      AgeCase{"changed_after_the_end", OutboxState{1, 1500}, "0.000"}),
    ParamName());

// The outbox's waiting files, claims among them, and their age from the
// birth time: a file moved in keeps its old modification time, which says
// nothing of how long it has waited, and ferry's renames reset its change
// time on every run that could not send it.
TEST(StatusFile, OutboxStateCountsFilesAndTakesTheirBirthTime) {
  testing_support::TempDir dir;
  const double before = epochSeconds();
  testing_support::writeFile(dir / "orders.csv", "x");
  testing_support::writeFile(dir / ".ferry-claim-0123456789abcdef-old.csv", "y");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  struct statx stx {};
  ASSERT_EQ(::statx(AT_FDCWD, (dir / "orders.csv").c_str(), 0, STATX_BTIME, &stx), 0);
  if ((stx.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "no birth times on this file system";
  const timespec longAgo[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "orders.csv").c_str(), longAgo, 0), 0);
  ASSERT_EQ(::rename((dir / "orders.csv").c_str(), (dir / "renamed.csv").c_str()), 0);
  const std::optional<OutboxState> state = readOutboxState(dir.path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->files, 2u);
  EXPECT_GT(state->oldestBirthSeconds, before - 3600);  // not the year-1970 mtime
  EXPECT_LT(state->oldestBirthSeconds, before + 3600);
  EXPECT_FALSE(readOutboxState(dir / "missing").has_value());
  testing_support::TempDir empty;
  EXPECT_EQ(readOutboxState(empty.path())->files, 0u);
}

struct LabelCase {
  const char* name;
  std::string folder;
  std::string label;  // as written between the quotes
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class FolderLabel : public ::testing::TestWithParam<LabelCase> {};

// A folder's name may hold anything a path may; the file must stay one
// sample a line of valid UTF-8, and carry over under the same label.
TEST_P(FolderLabel, IsEscapedAndReadBack) {
  const LabelCase& c = GetParam();
  RunRecord run;
  run.folder = c.folder;
  run.outcome = Outcome::Failed;
  run.transfers.countFile(tally::Action::Upload, true, 1);
  const std::string first = formatStatus(run, "");
  const std::string key =
      "ferry_files_total{folder=\"" + c.label + "\",action=\"upload\",result=\"ok\"} ";
  EXPECT_NE(first.find("\n" + key + "1\n"), std::string::npos) << first;
  const std::string second = formatStatus(run, first);
  EXPECT_NE(second.find("\n" + key + "2\n"), std::string::npos) << second;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLabel,
    ::testing::Values(LabelCase{"plain", "/srv/ferry/a", "/srv/ferry/a"},
                      LabelCase{"space_and_comma", "/srv/a b,c}", "/srv/a b,c}"},
                      LabelCase{"double_quote", "/srv/a\"b", "/srv/a\\\"b"},
                      LabelCase{"backslash", "/srv/a\\b", "/srv/a\\\\b"},
                      LabelCase{"line_feed", "/srv/a\nb", "/srv/a\\\\x0ab"},
                      LabelCase{"not_utf8",
                                "/srv/a\xff"
                                "b",
                                "/srv/a\\\\xffb"},
                      LabelCase{"utf8_kept", "/srv/\xc3\xa9t\xc3\xa9", "/srv/\xc3\xa9t\xc3\xa9"}),
    ParamName());

// A path of `size` bytes, `unit` repeated: 4,095 is the longest getcwd gives.
std::string longPath(const std::string& unit, size_t size = 4095) {
  std::string path = "/";
  while (path.size() + unit.size() <= size) path += unit;
  return path + std::string(size - path.size(), 'z');
}

// The largest file ferry can write (the longest label, every number at its
// longest) reads back whole, with room to spare under the cap.
TEST(StatusFile, LargestFileReadsBackWhole) {
  RunRecord run;
  run.folder = longPath("\xff");
  run.runId = "0b7e3c1a-1111-4222-8333-444455556666";
  run.outcome = Outcome::Failed;
  run.startSeconds = run.endSeconds = 1e308;
  run.outbox = OutboxState{~uint64_t{0}, 0};
  std::string previous = formatStatus(run, "");
  const std::string huge = "1" + std::string(308, '0');
  std::string grown;
  for (size_t start = 0; start < previous.size();) {
    const size_t end = previous.find('\n', start);
    std::string line = previous.substr(start, end - start);
    start = end + 1;
    if (line[0] != '#') line = line.substr(0, line.rfind(' ') + 1) + huge;
    grown += line + "\n";
  }
  const std::string text = formatStatus(run, grown);
  EXPECT_LT(text.size(), kMaxPreviousStatus / 2);
  char written[400];
  std::snprintf(written, sizeof written, "%.0f", std::strtod(huge.c_str(), nullptr));
  EXPECT_NE(text.find(",action=\"upload\",result=\"ok\"} " + std::string(written) + "\n"),
            std::string::npos);
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "ferry.prom", text);
  std::string read;
  ASSERT_TRUE(readPreviousStatus(dir / "ferry.prom", &read).ok());
  EXPECT_EQ(read, text);
}

// The status file's permissions: it is there for a reader running as
// another user, so a new one is readable by all whatever the umask, while
// one that exists keeps what its owner gave it.
struct ModeCase {
  const char* name;
  mode_t umask;
  int existing;  // the mode of a file already there, -1 for none
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StatusFileMode : public ::testing::TestWithParam<ModeCase> {};

// Written twice: the second replacement must keep what the first left.
TEST_P(StatusFileMode, IsReadableByAllWhenNewAndKeptWhenReplaced) {
  const ModeCase& c = GetParam();
  testing_support::TempDir dir;
  const std::string path = dir / "ferry.prom";
  if (c.existing >= 0) {
    testing_support::writeFile(path, "");
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
  }
  RunRecord run;
  run.folder = "/srv/a";
  const mode_t saved = ::umask(c.umask);
  const Status first = writeStatusFile(path, run);
  const Status second = writeStatusFile(path, run);
  ::umask(saved);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(second.ok()) << second.message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusFileMode,
    ::testing::Values(ModeCase{"new_under_the_units_umask", 077, -1, 0644},
                      ModeCase{"new_under_a_shell_umask", 022, -1, 0644},
                      ModeCase{"new_under_a_umask_that_leaves_more", 0, -1, 0644},
                      ModeCase{"existing_private_one_stays_private", 022, 0600, 0600},
                      ModeCase{"existing_group_one_stays", 077, 0640, 0640}),
    ParamName());

}  // namespace
