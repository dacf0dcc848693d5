// The run sequence of the built binary: banner, settings, log, options and
// the exits, in a temporary working folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

const char kNoAction[] = "No action specified. Use -d for download, -u for upload.\n";
// The date, the time and the space after each take 20 characters, so substr(20) in these tests
// leaves the bare message. regex_match must cover the whole text and a dot does not match a line
// break, so a match also proves that there was exactly one line.
const std::regex kStdlogLine("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d .*\n");

// The server must never be asked anything in these runs.
struct Fixture : ::testing::Test {
  TempDir dir;
  RawServer server{[](const RawRequest&) { return answer("200 OK"); }};
  void SetUp() override { writeConfig(dir.path(), server.url() + "/files"); }
};

using RunSequence = Fixture;

// Standard output holds the banner alone: an empty line, a framed logo of
// 16 lines in 40 columns, an empty line and the product with the version
// that --version names. The notice goes to standard error.
TEST_F(RunSequence, NoArgumentsPrintsTheBannerAloneAndTheNoActionNotice) {
  RunResult r = runFerry({}, dir.path());
  EXPECT_EQ(r.status, 0);
  // 42 is a line break, the 40 characters of the frame's top edge and another line break.
  EXPECT_EQ(r.out.substr(0, 42), "\n&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&\n");
  EXPECT_NE(r.out.find("\n\nferry file-exchange client"), std::string::npos);
  EXPECT_TRUE(std::regex_match(r.err, kStdlogLine)) << r.err;
  EXPECT_EQ(r.err.substr(20), kNoAction);
  EXPECT_TRUE(exists(dir / "logs"));
  EXPECT_EQ(listDir(dir / "logs").size(), 1u);
  EXPECT_TRUE(server.requests().empty());

  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at each line break. An unfinished last line is not pushed and leaves start short of the
  // output's size, which the check after the loop catches.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(r.out.substr(start, nl - start));
  }
  EXPECT_EQ(start, r.out.size()) << "the banner ends with a line break";
  // 1 empty line, 16 of logo, 1 empty and 1 of product make 19. It must stop the test on a
  // mismatch, as the indexes below go up to 18.
  ASSERT_EQ(lines.size(), 19u) << r.out;
  EXPECT_EQ(lines[0], "");
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(lines[i].size(), 40u) << lines[i];
  EXPECT_EQ(lines[1], std::string(40, '&'));
  EXPECT_EQ(lines[16], std::string(40, '&'));
  EXPECT_EQ(lines[17], "");
  const std::string info = runFerry({"--version"}, dir.path()).out;  // "ferry X.Y.Z\n..."
  ASSERT_EQ(info.rfind("ferry ", 0), 0u) << info;
  // "ferry " is 6 characters long. In "ferry 1.2.3\n" the line break is at 11, so 11 - 6 = 5
  // characters are taken from index 6: "1.2.3". The space added after it below keeps 1.2.3 from
  // matching 1.2.30.
  const std::string version = info.substr(6, info.find('\n') - 6);
  EXPECT_EQ(lines[18].rfind("ferry file-exchange client " + version + " ", 0), 0u) << lines[18];
}

TEST_F(RunSequence, MissingConfigStopsBeforeTheLog) {
  std::remove((dir / "config.json").c_str());
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(20),
            "Failed to load settings: open config.json: No such file or directory\n");
  // The log folder's name comes from the settings, so without them no folder may appear, not even
  // the usual one.
  EXPECT_FALSE(exists(dir / "logs"));
}

TEST_F(RunSequence, UndecodableConfigStops) {
  // A UTF-8 byte order mark before otherwise valid JSON. The error at column 1 shows that the mark
  // is not skipped.
  writeFile(dir / "config.json", "\xEF\xBB\xBF{}");
  RunResult r = runFerry({}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to load settings: config.json: line 1, column 1: invalid character"),
            std::string::npos)
      << r.err;
}

TEST_F(RunSequence, LogFolderProblemsStop) {
  writeFile(dir / "taken", "a file");
  // The last argument is the log folder. It names a regular file here, so no folder can be made
  // there.
  writeConfig(dir.path(), server.url(), "k", "inbox", "outbox", "sent", "taken");
  RunResult r = runFerry({}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to init logger: mkdir "), std::string::npos);
}

TEST_F(RunSequence, KeyIsStoredAndEndsTheRun) {
  // The quote and the backslash both need escaping in JSON. The three actions after the key must
  // not run.
  RunResult r = runFerry({"-k", "new\"key\\", "-d", "-u", "-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("API key updated successfully.\n"), std::string::npos);
  // Compares the whole file, so the other settings, their order and the missing line break at the
  // end count too.
  EXPECT_EQ(readFile(dir / "config.json"),
            "{\n  \"url\": \"" + server.url() +
                "/files\",\n  \"apiKey\": \"new\\\"key\\\\\",\n"
                "  \"inbox\": \"inbox\",\n  \"outbox\": \"outbox\",\n  \"sent\": \"sent\",\n"
                "  \"logDir\": \"logs\"\n}");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(r.err, "");
}

TEST_F(RunSequence, LaterKeyReplacesEarlierOne) {
  RunResult r = runFerry({"-k", "one", "-k", "two"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(readFile(dir / "config.json").find("\"apiKey\": \"two\""), std::string::npos);
}

TEST_F(RunSequence, KeyWithoutValue) {
  // In the last case the second -k must not be taken as the key, or the run would store it and
  // succeed.
  const std::vector<std::vector<std::string>> cases = {{"-k"}, {"-d", "-k"}, {"-k", "-k"}};
  for (const auto& args : cases) {
    const std::string before = readFile(dir / "config.json");
    RunResult r = runFerry(args, dir.path());
    EXPECT_EQ(r.status, 1);
    // The message is 31 characters long with its line break. Only the end is compared because the
    // banner comes first.
    EXPECT_EQ(r.out.substr(r.out.size() - 31), "Missing value for -k argument.\n");
    EXPECT_EQ(readFile(dir / "config.json"), before);
    EXPECT_TRUE(exists(dir / "logs"));  // the log was already open
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunSequence, EmptyKeyCountsAsNoKey) {
  const std::string before = readFile(dir / "config.json");
  RunResult r = runFerry({"-k", ""}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(20), kNoAction);
  EXPECT_EQ(readFile(dir / "config.json"), before);
}

// Ignored, but named once each, so that a typo in a schedule shows. (-v
// keeps each from following another unknown one, which would hide it.)
TEST_F(RunSequence, UnknownArgumentsAreIgnoredAndNamed) {
  RunResult r = runFerry({"-D", "-v", "-download", "-v", "d", "-ud", "-v", "-D"}, dir.path());
  EXPECT_EQ(r.status, 0);
  std::string named;
  // In order of first appearance; the second -D adds no line. "-ud" is one unknown argument, not
  // -u and -d together.
  for (const char* arg : {"-D", "-download", "d", "-ud"}) {
    named += std::string("Ignoring unknown argument: ") + arg + "\n";
  }
  EXPECT_EQ(stdlogMessages(r.err), named + kNoAction);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunSequence, ConsoleThatWentAwayDoesNotStopTheRun) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads standard output
  // The read end is closed before the fork, so neither process holds it and the child's writes to
  // standard output find no reader.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    // _exit keeps the forked copy from running the test program's own exit handlers. 126 and 127
    // differ from the statuses expected of ferry.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(FERRY_BINARY, FERRY_BINARY, "-t", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A run killed by SIGPIPE would not count as exited and would fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(todaysLog(dir / "logs").find("Create test files finished."), std::string::npos);
}

TEST_F(RunSequence, KeyUpdateFailureStops) {
  // A file-size limit makes the new file's write fail, even for root.
  // Standard output goes to a pipe, which the limit does not touch.
  const std::string before = readFile(dir / "config.json");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    rlimit tiny{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    // By default SIGXFSZ would kill the process. An ignored signal stays ignored across exec, so
    // the write past 16 bytes fails with "File too large" instead.
    std::signal(SIGXFSZ, SIG_IGN);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(FERRY_BINARY, FERRY_BINARY, "-k", "x", "-d", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until the end of the pipe, which comes only because the parent closed its own write end.
  // Reading before waitpid keeps a child that fills the pipe from blocking forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("Failed to update config: write config.json: File too large\n"),
            std::string::npos)
      << out;
  // No half-written file may stay beside config.json.
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"config.json", "logs"}));
  EXPECT_EQ(readFile(dir / "config.json"), before);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
