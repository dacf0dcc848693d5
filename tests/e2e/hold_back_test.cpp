// --exclude and --min-age against a server on 127.0.0.1: which outbox files
// wait for a later run or are left alone, and what the log, a dry run, the
// ledger and the status file say of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// Each test gets its own folder and a server that answers every upload with 200 OK, so a file
// still in the outbox was held back by an option and not by a failed upload.
struct HoldBack : ::testing::Test {
  TempDir dir;
  RawServer server{[](const RawRequest&) { return answer("200 OK"); }};
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  std::string log() { return todaysLog(dir / "logs"); }
  // Names come back in the order the server recorded its requests, so comparing them with a list
  // checks the upload order too.
  std::vector<std::string> sentNames() {
    std::vector<std::string> names;
    for (const RawRequest& req : server.requests()) {
      // The 8 skips the text "name":" itself. In {"name":"a.txt", that text is found at 1, the
      // name starts at 9 and its closing quote is at 14, which gives 5 characters. Each body must
      // hold the field, and the name no quote.
      const size_t start = req.body.find("\"name\":\"") + 8;
      names.push_back(req.body.substr(start, req.body.find('"', start) - start));
    }
    return names;
  }
  // Sets the file's modification time secondsAgo into the past.
  void changedAgo(const std::string& name, long secondsAgo) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value here. The file must already exist, and writing to it afterwards would make it young
    // again.
    timespec times[2];
    times[0].tv_sec = std::time(nullptr) - secondsAgo;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ("outbox/" + name)).c_str(), times, 0), 0);
  }
  // The lines of text that start with start and end with end, counted.
  static size_t linesLike(const std::string& text, const std::string& start,
                          const std::string& end) {
    // Only lines closed by a line feed are counted. The start text may stand anywhere in the line,
    // so a prefix before it does no harm.
    size_t n = 0;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string::npos;
         from = at + 1, at = text.find('\n', from)) {
      const std::string line = text.substr(from, at - from);
      const size_t begins = line.find(start);
      // The size check keeps both texts from sharing characters. "changed s ago" holds "changed "
      // and ends with " s ago", but its 13 characters are fewer than 8 + 6, so a line without the
      // number does not count.
      if (begins != std::string::npos && line.ends_with(end) &&
          line.size() >= begins + start.size() + end.size()) {
        ++n;
      }
    }
    return n;
  }
  // The search moves on by one character, so overlapping matches count as well: "aa" is found
  // twice in "aaa".
  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(HoldBack, ExcludedNamesStayAndOneLineCountsThem) {
  for (const char* name : {"a.txt", "b.tmp", "c.tmp", "d.part", "e.csv"}) {
    writeFile(dir / ("outbox/" + std::string(name)), name);
  }
  // The option is given twice, once with a separate value and once with an equals sign; both
  // patterns must hold for the count below to come out.
  RunResult r = runFerry({"-u", "--fail", "--exclude", "*.tmp", "--exclude=*.part"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_EQ(sentNames(), (std::vector<std::string>{"a.txt", "e.csv"}));
  EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"b.tmp", "c.tmp", "d.part"}));
  // Two names match *.tmp and one matches *.part, hence 3. Finding the line exactly once shows
  // that the files are summed up together.
  EXPECT_EQ(occurrences(log(),
                        "[INFO] 3 files in the outbox left alone: their names match "
                        "--exclude\n"),
            1u)
      << log();
  EXPECT_EQ(log().find("b.tmp"), std::string::npos) << log();
  EXPECT_EQ(log().find("[ERROR]"), std::string::npos) << log();
}

TEST_F(HoldBack, MinAgeHoldsBackAYoungFileOnly) {
  writeFile(dir / "outbox/old.txt", "old");
  writeFile(dir / "outbox/young.txt", "young");
  // 3700 seconds is 100 past the hour, while the other file's 0 leaves the run nearly an hour
  // before it would be old enough.
  changedAgo("old.txt", 3700);
  changedAgo("young.txt", 0);
  RunResult r = runFerry({"-u", "--fail", "--min-age", "1h", "--ledger", "ledger.jsonl",
                          "--status-file", "status.prom"},
                         dir.path());
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_EQ(sentNames(), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"young.txt"});
  // How many seconds ago it changed depends on when the run looked.
  EXPECT_EQ(
      linesLike(log(), "[INFO] outbox/young.txt changed ", " s ago; it waits for the next run"), 1u)
      << log();
  EXPECT_EQ(log().find("[ERROR]"), std::string::npos) << log();
  // Recorded as left, as a file another process holds locked is.
  const std::string ledger = readFile(dir / "ledger.jsonl");
  // Without this flag the check in the loop would pass unnoticed if no ledger line named the file.
  bool leftRecorded = false;
  size_t start = 0;
  for (size_t end = ledger.find('\n'); end != std::string::npos;
       start = end + 1, end = ledger.find('\n', start)) {
    const std::string line = ledger.substr(start, end - start);
    // The quotes are part of the search, so only a value that is the whole name matches, not a
    // path ending in it.
    if (line.find("\"young.txt\"") == std::string::npos) continue;
    EXPECT_NE(line.find("\"result\":\"left\""), std::string::npos) << line;
    leftRecorded = true;
  }
  EXPECT_TRUE(leftRecorded) << ledger;
  // Apart from the other files waiting: it is the one held back.
  const std::string status = readFile(dir / "status.prom");
  // The leading line feed ties the match to the start of a line, and the brace to the whole metric
  // name.
  const size_t at = status.find("\nferry_outbox_held_back_files{");
  ASSERT_NE(at, std::string::npos) << status;
  // Skips the line feed found at the match and stops before the next one: with those at 10 and 50,
  // it takes 39 characters from 11.
  const std::string line = status.substr(at + 1, status.find('\n', at + 1) - at - 1);
  // The brace and blank make the value exactly 1; a line ending in "} 11" would not pass.
  EXPECT_TRUE(line.ends_with("} 1")) << line;
}

TEST_F(HoldBack, ADryRunNamesWhatWaitsAndWhatIsLeftOut) {
  writeFile(dir / "outbox/old.txt", "old");
  writeFile(dir / "outbox/young.txt", "young");
  writeFile(dir / "outbox/part.tmp", "part");
  changedAgo("old.txt", 7200);
  // Old enough to go, so only its name can keep it back; young.txt, at 60 of the 1800 seconds
  // needed, waits for its age alone.
  changedAgo("part.tmp", 7200);
  changedAgo("young.txt", 60);
  RunResult r = runFerry({"-n", "-u", "--min-age", "30m", "--exclude", "*.tmp"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"),
            (std::vector<std::string>{"old.txt", "part.tmp", "young.txt"}));
  const std::string said = log();
  EXPECT_NE(said.find("[INFO] Would upload old.txt (3 bytes)\n"), std::string::npos) << said;
  EXPECT_EQ(
      linesLike(said, "[INFO] outbox/young.txt changed ", " s ago; it waits for the next run"), 1u)
      << said;
  EXPECT_NE(said.find("[INFO] Would leave outbox/part.tmp alone: its name matches --exclude\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Would upload young.txt"), std::string::npos) << said;
  EXPECT_EQ(said.find("Would upload part.tmp"), std::string::npos) << said;
}

// The values stop the run at start; a mistyped name is a usage error.
struct BadArgument {
  // Becomes part of the test's name, so it must be unique and hold no blanks or dashes.
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* said;  // part of what the run says
};

struct HoldBackArguments : HoldBack, ::testing::WithParamInterface<BadArgument> {};

TEST_P(HoldBackArguments, StopBeforeAnythingMoves) {
  writeFile(dir / "outbox/a.txt", "a");
  // With -u a.txt would be uploaded if the bad argument were merely ignored, which the checks on
  // the server and the outbox would show.
  std::vector<std::string> args = {"-u"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  RunResult r = runFerry(args, dir.path());
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
  // Both streams are searched together, so a case need not say which one carries its message.
  EXPECT_NE((r.out + r.err).find(GetParam().said), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

// An empty --exclude= counts as a missing value, not as a pattern, while --min-age=0 is refused as
// invalid, just like a word.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldBackArguments,
    ::testing::Values(
        BadArgument{
            "MinAgeNotADuration", {"--min-age", "abc"}, 1, "Invalid value for --min-age argument"},
        BadArgument{"MinAgeZero", {"--min-age=0"}, 1, "Invalid value for --min-age argument"},
        BadArgument{"MinAgeMissing", {"--min-age"}, 1, "Missing value for --min-age argument."},
        BadArgument{"ExcludeMissing", {"--exclude"}, 1, "Missing value for --exclude argument."},
        BadArgument{"ExcludeEmpty", {"--exclude="}, 1, "Missing value for --exclude argument."},
        BadArgument{"ExcludeMistyped", {"--exclud", "*.tmp"}, 2, "did you mean --exclude?"},
        BadArgument{"MinAgeMistyped", {"--min-ag", "1h"}, 2, "did you mean --min-age?"}),
    [](const ::testing::TestParamInfo<BadArgument>& info) { return info.param.name; });

}  // namespace
