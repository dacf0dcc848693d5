// How a run's outcome reaches whoever scheduled it: the exit status under
// --fail, quiet output, the journal's priorities, the status file, one line
// for a cause that every file shares, and the command line's own help.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "formats/base64.h"
#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// ferry with its standard streams on files of the test's own, so that a
// test can feed standard input and knows the output files' device and
// inode (JOURNAL_STREAM names them).
struct Streams {
  // Must stay the first member: the three paths below are built from it, and members are
  // initialised in declaration order. The folder is separate from the one ferry works in, so a
  // test that lists the working folder does not find the stream files there.
  TempDir io;
  std::string in = io / "in";
  std::string out = io / "out";
  std::string err = io / "err";
  // The output files have to exist before ferry starts, because journal() takes their device and
  // inode from the file system and the result goes into the environment the process is started
  // with.
  Streams() {
    writeFile(out, "");
    writeFile(err, "");
  }
  // "JOURNAL_STREAM=DEV:INO" of the file at path.
  static std::string journal(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Decimal device and inode joined by a colon, as systemd writes them: device 2049 and inode 77
    // give "JOURNAL_STREAM=2049:77".
    return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  RunResult run(const std::vector<std::string>& args, const std::string& dir,
                const std::vector<std::string>& env = {}, const std::string& input = "") {
    // Written for each run, even with no input given: standard input is then an empty file, so a
    // read meets the end at once. The "-k -" case of QuietStop gets its missing key this way.
    writeFile(in, input);
    return BackgroundRun(FERRY_BINARY, args, dir, env, {in, out, err}).wait();
  }
};

// A loopback port with nobody listening: connecting is refused.
int closedPort() {
  // The address is left with port 0, so bind() has the kernel pick a free port and getsockname()
  // reads back which one. listen() is never called, so the number returned belongs to no listener
  // and a connection to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Picks the messages of one level out of a log, in the order they were written, with all that
// stands before them cut off. A line with "[ERROR] Upload error: x" gives "Upload error: x" for
// level ERROR. Lines without the level's tag are left out, so comparing the result with a whole
// list also proves that nothing else was logged at that level.
std::vector<std::string> logLines(const std::string& log, const std::string& level) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string tag = " [" + level + "] ";
    // The first match counts, and the tag includes the brackets and the spaces around them, so the
    // bare word ERROR inside a message does not select its line.
    if (size_t at = line.find(tag); at != std::string::npos) {
      lines.push_back(line.substr(at + tag.size()));
    }
  }
  return lines;
}

// A working folder and a server whose answers each test chooses.
struct Outcome : ::testing::Test {
  TempDir dir;
  // With these defaults an upload succeeds and there is nothing to download. A test that changes
  // one of the strings changes the answers from the next request on, since the handler below reads
  // them anew each time.
  std::string postAnswer = answer("200 OK");
  std::string list = "[]";
  std::string fetchAnswer = answer("200 OK", "\"eA==\"");
  std::string deleteAnswer = answer("200 OK");
  // Declared after the strings because members are destroyed in reverse order: the handler reads
  // them through this, so the server has to go first.
  RawServer server{[this](const RawRequest& req) {
    if (req.method == "POST") return postAnswer;
    // Has to come before the general GET, which would otherwise answer the listing with a file's
    // content. What reaches the last line of the handler is neither POST nor GET, in practice the
    // DELETE that follows a saved download.
    if (req.method == "GET" && req.target == "/files") return answer("200 OK", list);
    if (req.method == "GET") return fetchAnswer;
    return deleteAnswer;
  }};
  // Makes the outbox and the sent folder but not logs. Whether logs appears later shows if ferry
  // got as far as its settings, which StrictOptions depends on.
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  std::string log() { return todaysLog(dir / "logs"); }
};

// --fail -------------------------------------------------------------------

struct FailCase {
  const char* name;
  std::string postAnswer;  // "" : the server's port is closed
  // The exit status expected with --fail. There is no field for the run without it, as that is 0
  // in each case.
  int withFail;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show a test's parameter.
// Without it the struct would be shown as raw bytes. The other case types below have one for the
// same reason.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Takes its parameter through WithParamInterface, not TestWithParam: Outcome is already a
// ::testing::Test, and TestWithParam would bring in a second copy of that base.
class FailStatus : public Outcome, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailStatus, ShowsAnErrorInTheExitStatusOnlyWhenAsked) {
  const FailCase& c = GetParam();
  // The config from SetUp points at the fixture's server, so the refused case rewrites it. The
  // empty answer then assigned to postAnswer is not used, as no request arrives.
  if (c.postAnswer.empty()) {
    writeConfig(dir.path(), "http://127.0.0.1:" + std::to_string(closedPort()) + "/files");
  }
  postAnswer = c.postAnswer;
  for (const char* name : {"a.txt", "b.txt"}) writeFile(dir / ("outbox/" + std::string(name)), "x");
  EXPECT_EQ(runFerry({"-u", "--fail"}, dir.path()).status, c.withFail) << log();
  // After a clean first run a.txt and b.txt have left the outbox, so the second run needs a file
  // of its own. In the failing cases it meets the same failure as the first run and still has to
  // end with 0.
  writeFile(dir / "outbox/c.txt", "x");
  EXPECT_EQ(runFerry({"-u"}, dir.path()).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, FailStatus,
                         ::testing::Values(FailCase{"clean_run", answer("200 OK"), 0},
                                           FailCase{"one_file_refused",
                                                    answer("500 Internal Server Error"), 3},
                                           FailCase{"connection_refused", "", 4},
                                           FailCase{"key_refused", answer("401 Unauthorized"), 4}),
                         ParamName());

// Under --fail the exit status tells an outage (4: an action ended at a
// cause that meets every file, files moved before it or not) from a run
// that --max-time stopped (5, also after such a cause); the status file
// says failed and stopped. The runs are of the short-time build, whose
// --max-time 25 ends well within the low-speed limit's 60 run seconds.
struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> posts;  // the upload's answers, file by file; "": none
  bool closed;                     // the server's port is closed
  int withFail;
  std::string outcome;
  size_t moved;  // files sent and moved by each run
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, TellsAnOutageAndADeadlineApart) {
  const ExitCase& c = GetParam();
  TempDir dir;
  std::atomic<size_t> posted{0};
  // The test request's key is refused; the list's answer never ends, its
  // headers trickling in until the client goes.
  RawServer server(
      [&](const RawRequest& req, const RawWriter& write) {
        if (req.method == "POST") {
          // An empty answer closes the connection unanswered.
          const std::string& status = c.posts.at(std::min(posted++, c.posts.size() - 1));
          // The server closes every connection, and says so: a POST sent on a
          // connection it closed meanwhile would go unanswered.
          if (!status.empty()) write(answer(status, "", "Connection: close\r\n"));
        } else if (req.target == "/files/test") {
          write(answer("401 Unauthorized", "", "Connection: close\r\n"));
        } else if (write("HTTP/1.1 200 OK\r\n")) {
          for (int i = 0; i < 200 && write("X-Wait: 1\r\n"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }
      },
      false);
  writeConfig(dir.path(), c.closed ? "http://127.0.0.1:" + std::to_string(closedPort()) + "/files"
                                   : server.url() + "/files");
  ::mkdir((dir / "outbox").c_str(), 0755);
  ::mkdir((dir / "sent").c_str(), 0755);
  const std::string statusFile = dir / "ferry.prom";
  for (const bool fail : {true, false}) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      writeFile(dir / ("outbox/" + std::string(name)), "x");
    }
    posted = 0;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--status-file", statusFile});
    if (fail) args.emplace_back("--fail");
    const size_t sentBefore = listDir(dir / "sent").size();
    const RunResult r = runShortTimeFerry(args, dir.path());
    EXPECT_EQ(r.status, fail ? c.withFail : 0) << todaysLog(dir / "logs");
    EXPECT_EQ(listDir(dir / "sent").size() - sentBefore, c.moved);
    EXPECT_NE(readFile(statusFile).find("outcome=\"" + c.outcome + "\"} 1\n"), std::string::npos)
        << readFile(statusFile);
  }
  const std::string log = todaysLog(dir / "logs");
  if (std::find(c.args.begin(), c.args.end(), "-t") != c.args.end()) {
    EXPECT_NE(log.find("[ERROR] Create test files error: create test files failed: 401"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    ::testing::Values(
        ExitCase{"no_connection", {"-u"}, {"200 OK"}, true, 4, "failed", 0},
        ExitCase{"key_refused_from_the_start", {"-t"}, {"200 OK"}, false, 4, "failed", 0},
        ExitCase{"no_answer_after_a_file_moved", {"-u"}, {"200 OK", ""}, false, 4, "failed", 1},
        // Once the key has worked, a 401 is the file's own failure.
        ExitCase{"key_refused_after_a_file_moved",
                 {"-u"},
                 {"200 OK", "401 Unauthorized"},
                 false,
                 3,
                 "failed",
                 1},
        ExitCase{"one_file_refused",
                 {"-u"},
                 {"200 OK", "500 Internal Server Error", "200 OK"},
                 false,
                 3,
                 "failed",
                 2},
        ExitCase{"max_time", {"-d", "--max-time", "25"}, {"200 OK"}, false, 5, "stopped", 0},
        ExitCase{"max_time_after_an_outage",
                 {"-t", "-d", "--max-time", "25"},
                 {"200 OK"},
                 false,
                 5,
                 "stopped",
                 0}),
    ParamName());

// A scheduled "ferry --fail" that asks for nothing would otherwise succeed
// every time.
TEST_F(Outcome, FailMakesARunWithoutActionAFailure) {
  EXPECT_EQ(runFerry({"-q", "--fail"}, dir.path()).status, 3);
  // "-ud" is not -u and -d together but an unknown argument, which is ignored without --fail. This
  // run therefore has no action either, and shows that status 3 above comes from --fail alone.
  EXPECT_EQ(runFerry({"-ud"}, dir.path()).status, 0);
}

// -t alone asked for something: its own outcome decides, and the notice
// that no transfer was asked for stays.
TEST_F(Outcome, TestRequestAloneCountsAsAnActionUnderFail) {
  const std::pair<std::string, int> cases[] = {{answer("200 OK"), 0},
                                               {answer("500 Internal Server Error"), 3}};
  for (const auto& [testAnswer, status] : cases) {
    // The request that -t makes is a GET for something other than /files itself, so the handler
    // answers it with fetchAnswer. That is why this string decides the outcome: 200 gives status
    // 0, and 500 gives 3.
    fetchAnswer = testAnswer;
    RunResult r = runFerry({"-t", "--fail"}, dir.path());
    EXPECT_EQ(r.status, status) << testAnswer;
    EXPECT_NE(r.err.find("No action specified. Use -d for download, -u for upload.\n"),
              std::string::npos)
        << r.err;
  }
  // One GET for each of the two runs, so the status came from a request that was really made.
  EXPECT_EQ(server.countRequests("GET"), 2);
}

struct StrictCase {
  const char* name;
  std::vector<std::string> args;
  std::string named;  // the unknown arguments' lines, as standard error names them
};

void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

const char kFailClosing[] =
    "Nothing done: with --fail every argument must be known; see ferry --help.\n";
const char kLongClosing[] =
    "Nothing done: an argument that begins with \"--\" must be one of ferry's options; see "
    "ferry --help.\n";

class StrictOptions : public Outcome, public ::testing::WithParamInterface<StrictCase> {};

// A long option ferry does not know, or one given a value it does not take,
// and under --fail any unknown argument, stops the run before anything
// else, also under -q: no banner, no settings read (so no log folder made),
// no lock, no request. A value, a key above all, is never named.
TEST_P(StrictOptions, UnknownArgumentStopsWithStatus2AndDoesNothing) {
  const StrictCase& c = GetParam();
  const std::string config = readFile(dir / "config.json");
  writeFile(dir / "outbox/a.txt", "x");
  // A run in progress holds the lock; one that tried it would say so.
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunResult r = runFerry(c.args, dir.path());
  ::close(held);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const bool fail = std::find(c.args.begin(), c.args.end(), "--fail") != c.args.end();
  EXPECT_EQ(stdlogMessages(r.err), c.named + (fail ? kFailClosing : kLongClosing));
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(exists(dir / "logs"));
  EXPECT_EQ(readFile(dir / "config.json"), config);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Args, StrictOptions,
    ::testing::Values(
        StrictCase{"bogus_option", {"--fail", "--bogus", "-u"}, "Unknown argument: --bogus\n"},
        StrictCase{"letters_run_together", {"--fail", "-ud"}, "Unknown argument: -ud\n"},
        StrictCase{"under_quiet",
                   {"-q", "-u", "--fail", "--dry-run=yes"},
                   "Unknown argument: --dry-run=... (--dry-run takes no value)\n"},
        StrictCase{"after_a_key", {"--fail", "-k", "SECRET", "x"}, "Unknown argument: x\n"},
        StrictCase{"key_glued_to_k",
                   {"-kSECRET", "--fail"},
                   "Unknown argument: -k... (the rest not shown: it may be a key)\n"},
        StrictCase{"short_option_then_its_value",
                   {"--fail", "-K", "SECRET", "-u"},
                   "Unknown argument: -K\n"},
        // Without --fail: a long option alone.
        StrictCase{"dry_run_given_a_value",
                   {"--dry-run=yes", "-u"},
                   "Unknown argument: --dry-run=... (--dry-run takes no value)\n"},
        StrictCase{"dry_run_misspelt",
                   {"--dryrun", "-u"},
                   "Unknown argument: --dryrun (did you mean --dry-run?)\n"},
        StrictCase{"max_time_cut_short_under_quiet",
                   {"-q", "-u", "--max-tim", "1h"},
                   "Unknown argument: --max-tim (did you mean --max-time?)\n"},
        StrictCase{
            "key_after_equals", {"--api-key=SECRET", "-u"}, "Unknown argument: --api-key=...\n"},
        StrictCase{
            "long_option_then_its_value", {"--key", "SECRET", "-u"}, "Unknown argument: --key\n"},
        // Every unknown argument is named when the run stops.
        StrictCase{"with_a_short_one",
                   {"-x", "-u", "--dryrun"},
                   "Unknown argument: -x\nUnknown argument: --dryrun (did you mean --dry-run?)\n"}),
    ParamName());

// Without --fail an unknown short option is ignored, and the argument after
// it, which may be a key typed after a mistyped -k, is not named.
TEST_F(Outcome, ArgumentAfterAnUnknownShortOptionIsNotNamed) {
  writeFile(dir / "outbox/a.txt", "x");
  RunResult r = runFerry({"-K", "SECRET", "-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(stdlogMessages(r.err).substr(0, 30), "Ignoring unknown argument: -K\n");
  for (const std::string& text : {r.out, r.err, log()}) {
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
  EXPECT_EQ(server.countRequests("POST"), 1);
}

// A value that looks like an option is the option's value, with --fail too.
TEST_F(Outcome, StrictOptionsTakeValuesAsValues) {
  // "--bogus" follows --status-file, so it is the path to write and not an unknown argument. The
  // outbox and the server's list are empty, so the upload succeeds with nothing to do, and the
  // status file appears in the working folder under that odd name.
  RunResult r = runFerry({"--fail", "-q", "--status-file", "--bogus", "-u"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir / "--bogus"));
}

TEST_F(Outcome, FailKeepsTheStopsAtOneAndAHeldLockAtZero) {
  EXPECT_EQ(runFerry({"--fail", "-k"}, dir.path()).status, 1);  // -k without a value
  // Without config.json the settings cannot be loaded. Both stops in this test come before any
  // action and keep status 1 under --fail, while 3 is the status for an action that failed.
  std::remove((dir / "config.json").c_str());
  EXPECT_EQ(runFerry({"-u", "--fail"}, dir.path()).status, 1);
}

// Settings that are missing -------------------------------------------------

TEST_F(Outcome, MissingUrlFailsEachActionThatNeedsIt) {
  writeFile(dir / "outbox/a.txt", "x");
  for (const char* url : {"", R"("url":"",)"}) {
    writeFile(dir / "config.json",
              std::string("{") + url + R"("outbox":"outbox","sent":"sent","logDir":"logs"})");
    RunResult r = runFerry({"-t", "-u", "-d", "--fail"}, dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(logLines(log(), "ERROR"),
              (std::vector<std::string>{"Create test files error: url is missing in config.json",
                                        "Upload error: url is missing in config.json",
                                        "Download error: url is missing in config.json."}))
        << url;
    std::remove((dir / "logs/" + listDir(dir / "logs").front()).c_str());
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

// The advice at the start of a run whose config.json names neither folder.
const char kNoSentAdvice[] =
    "config.json gives no sent folder: sent files go into the working folder\n";
const char kNoInboxAdvice[] =
    "config.json gives no inbox folder: received files go into the working folder\n";

// The folder is made when missing, but it must be named: even -k stops.
TEST_F(Outcome, MissingLogDirStopsAtStartUp) {
  for (const char* config : {"null", R"({"url":"u","logDir":""})", R"({"url":"u"})"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-u"}, std::vector<std::string>{"-k", "new"}}) {
      writeFile(dir / "config.json", config);
      RunResult r = runFerry(args, dir.path());
      EXPECT_EQ(r.status, 1) << config;
      EXPECT_EQ(stdlogMessages(r.err),
                std::string(kNoSentAdvice) + kNoInboxAdvice +
                    "Failed to init logger: logDir is missing in config.json\n")
          << config;
      EXPECT_EQ(readFile(dir / "config.json"), config);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

struct KeyHintCase {
  const char* name;
  std::string config;
  std::vector<std::string> args;
  std::string messages;  // the standard log's lines, times taken off
};

void PrintTo(const KeyHintCase& c, std::ostream* os) { *os << c.name; }

class MisspeltKey : public Outcome, public ::testing::WithParamInterface<KeyHintCase> {};

// A key one edit from a known one is named with it; -q keeps the line, as
// an error, where the key it resembles is missing and the run will fail for
// it.
TEST_P(MisspeltKey, IsNamedWithTheKeyItResembles) {
  const KeyHintCase& c = GetParam();
  writeFile(dir / "config.json", c.config);
  Streams streams;
  // Naming the error file as the journal puts a priority in front of each line, which lets the
  // test tell an error (<3>) from a warning (<4>) although the wording of the hint is the same.
  RunResult r = streams.run(c.args, dir.path(), {Streams::journal(streams.err)});
  EXPECT_EQ(stdlogMessages(r.err), c.messages);
}

// "ulr" is "url" with two neighbouring letters exchanged, which counts as a single edit.
const char kUlrHint[] = "config.json: unknown key 'ulr' ignored (did you mean 'url'?)\n";

INSTANTIATE_TEST_SUITE_P(
    Configs, MisspeltKey,
    ::testing::Values(
        KeyHintCase{"url_missing_under_quiet",
                    R"({"ulr":"http://x","logDir":"logs"})",
                    {"-q", "-t"},
                    std::string("<3>") + kUlrHint +
                        "<3>Create test files error: url is missing in config.json\n"
                        "<4>No action specified. Use -d for download, -u for upload.\n"},
        KeyHintCase{"url_present_under_quiet",
                    R"({"ulr":"http://x","url":"http://127.0.0.1:9","logDir":"logs"})",
                    {"-q"},
                    "<4>No action specified. Use -d for download, -u for upload.\n"},
        KeyHintCase{"url_present_without_quiet",
                    R"({"ulr":"http://x","url":"http://127.0.0.1:9","logDir":"logs"})",
                    {},
                    std::string("<4>") + kUlrHint + "<4>" + kNoSentAdvice + "<4>" + kNoInboxAdvice +
                        "<4>No action specified. Use -d for download, -u for upload.\n"},
        KeyHintCase{"log_dir_missing_under_quiet",
                    R"({"url":"u","LogDri":"logs","xyz":1})",
                    {"-q", "-u"},
                    "<3>config.json: unknown key 'LogDri' ignored (did you mean 'logDir'?)\n"
                    "<3>Failed to init logger: logDir is missing in config.json\n"}),
    ParamName());

// A folder that config.json leaves out is the working folder, which a run
// points out (but under -q) as it does an unknown key; an outbox left out
// fails the upload by its key.
class MissingSetting : public Outcome, public ::testing::WithParamInterface<KeyHintCase> {};

TEST_P(MissingSetting, IsNamedByItsKey) {
  const KeyHintCase& c = GetParam();
  writeFile(dir / "config.json", c.config);
  Streams streams;
  RunResult r = streams.run(c.args, dir.path(), {Streams::journal(streams.err)});
  EXPECT_EQ(stdlogMessages(r.err), c.messages);
  EXPECT_TRUE(server.requests().empty());
}

const char kNoAction[] = "<4>No action specified. Use -d for download, -u for upload.\n";

INSTANTIATE_TEST_SUITE_P(
    Configs, MissingSetting,
    ::testing::Values(
        KeyHintCase{"sent_missing",
                    R"({"url":"http://127.0.0.1:9","inbox":"in","outbox":"out","logDir":"logs"})",
                    {},
                    std::string("<4>") + kNoSentAdvice + kNoAction},
        KeyHintCase{"inbox_empty",
                    R"({"url":"http://127.0.0.1:9","inbox":"","outbox":"out","sent":"sent",)"
                    R"("logDir":"logs"})",
                    {},
                    std::string("<4>") + kNoInboxAdvice + kNoAction},
        KeyHintCase{"sent_empty_and_inbox_missing_under_quiet",
                    R"({"url":"http://127.0.0.1:9","outbox":"out","sent":"","logDir":"logs"})",
                    {"-q"},
                    kNoAction},
        KeyHintCase{"outbox_missing_under_quiet",
                    R"({"url":"http://127.0.0.1:9","inbox":"in","sent":"sent","logDir":"logs"})",
                    {"-q", "-u"},
                    "<3>Upload error: outbox is missing in config.json\n"}),
    ParamName());

// -q and the journal ---------------------------------------------------------

TEST_F(Outcome, QuietShowsOnlyErrorsOnStandardError) {
  writeFile(dir / "config.json", "{\"url\":\"" + server.url() +
                                     "/files\",\"ulr\":\"x\",\"outbox\":\"outbox\","
                                     "\"sent\":\"sent\",\"logDir\":\"logs\"}");
  ::chmod((dir / "config.json").c_str(), 0644);
  writeFile(dir / "outbox/a.txt", "x");
  ::mkdir((dir / "outbox/sub").c_str(), 0755);
  list = R"(["b.txt"])";
  fetchAnswer = answer("404 Not Found");
  RunResult r = runFerry({"-q", "-u", "-d", "-ud"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to download b.txt: download failed: 404 Not Found\n");
  // The log file is the same as without -q.
  EXPECT_EQ(logLines(log(), "INFO"),
            (std::vector<std::string>{"Uploading outbox/a.txt", "Upload finished.",
                                      "Downloading file: b.txt", "Download finished."}));

  // Without -q the same run names what deserves a look.
  writeFile(dir / "outbox/c.txt", "x");
  r = runFerry({"-u", "-ud"}, dir.path());
  EXPECT_EQ(stdlogMessages(r.err),
            "Ignoring unknown argument: -ud\n"
            "config.json can be read by other users, and it holds the key: chmod 600 "
            "config.json\n"
            "config.json: unknown key 'ulr' ignored (did you mean 'url'?)\n" +
                std::string(kNoInboxAdvice));
  EXPECT_NE(r.out.find("ferry file-exchange client"), std::string::npos);
}

struct JournalCase {
  const char* name;
  std::vector<std::string> args;
  // At most one of the two flags is true in a case, because JOURNAL_STREAM can name a single
  // device and inode. With both false the variable is still set, but matches neither file.
  bool outIsJournal;
  bool errIsJournal;
  std::string out;  // after the banner, when there is one
  std::string err;  // times taken off
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class Journal : public Outcome, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(Journal, LinesCarryTheirPriorityOnlyWhereTheStreamIsTheJournal) {
  // Loosening the mode of config.json below brings the chmod advice, a warning on standard error.
  // The missing b.txt brings an error entry. Together they give each case lines of different
  // priority to check.
  const JournalCase& c = GetParam();
  ::chmod((dir / "config.json").c_str(), 0644);
  list = R"(["b.txt"])";
  fetchAnswer = answer("404 Not Found");
  Streams streams;
  // systemd names one stream; "1:1" is neither.
  std::vector<std::string> env = {c.outIsJournal   ? Streams::journal(streams.out)
                                  : c.errIsJournal ? Streams::journal(streams.err)
                                                   : "JOURNAL_STREAM=1:1"};
  RunResult r = streams.run(c.args, dir.path(), env);
  EXPECT_EQ(r.status, 0);
  const std::string banner = "ferry file-exchange client";
  size_t afterBanner = r.out.find(banner);
  // Moves on to the line after the banner, so the banner's text is not part of the comparison.
  // Under -q there is no banner, the position becomes 0 and the whole output is compared.
  afterBanner = afterBanner == std::string::npos ? 0 : r.out.find('\n', afterBanner) + 1;
  EXPECT_EQ(r.out.substr(afterBanner), c.out);
  if (c.outIsJournal && afterBanner > 0) {
    // Eleven characters: "<6>", a newline, "<6>" and "&&&&". The banner opens with an empty line,
    // and that line carries a priority of its own, because the journal reads the prefix line by
    // line.
    EXPECT_EQ(r.out.substr(0, 11), "<6>\n<6>&&&&");
  }
  // Standard-log lines carry a time after the priority; echoed entries do not.
  EXPECT_EQ(stdlogMessages(r.err), c.err);
}

const char kAdvice[] =
    "config.json can be read by other users, and it holds the key: chmod 600 config.json\n";

INSTANTIATE_TEST_SUITE_P(
    Streams, Journal,
    ::testing::Values(JournalCase{"standard_output",
                                  {"-d"},
                                  true,
                                  false,
                                  "<6>Downloading file: b.txt\n"
                                  "<3>Failed to download b.txt: download failed: 404 Not Found\n"
                                  "<6>Download finished.\n",
                                  kAdvice},
                      JournalCase{"standard_error",
                                  {"-d", "-x"},
                                  false,
                                  true,
                                  "Downloading file: b.txt\n"
                                  "Failed to download b.txt: download failed: 404 Not Found\n"
                                  "Download finished.\n",
                                  std::string("<4>Ignoring unknown argument: -x\n<4>") + kAdvice},
                      JournalCase{"standard_error_quiet",
                                  {"-q", "-d"},
                                  false,
                                  true,
                                  "",
                                  "<3>Failed to download b.txt: download failed: 404 Not Found\n"},
                      JournalCase{"neither",
                                  {"-d"},
                                  false,
                                  false,
                                  "Downloading file: b.txt\n"
                                  "Failed to download b.txt: download failed: 404 Not Found\n"
                                  "Download finished.\n",
                                  kAdvice}),
    ParamName());

// Under -q a stop's message goes where the errors go, so that a scheduler
// that keeps standard error alone still sees why nothing ran.
const char kBadMaxTime[] =
    "Invalid value for --max-time argument: give whole seconds, or a number with s, m or h "
    "(90s, 30m, 1h).";

const char kBadRetry[] = "Invalid value for --retry argument: give a whole number from 0 to 1000.";

const char kBadGroupCommit[] =
    "Invalid value for --group-commit argument: give a whole number from 1 to 1000.";

struct QuietStopCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const QuietStopCase& c, std::ostream* os) { *os << c.name; }

class QuietStop : public Outcome, public ::testing::WithParamInterface<QuietStopCase> {};

// The error text is compared as it is, with no times taken off: these stops print the bare
// message. Standard output must be empty, so the banner may not come out before the arguments have
// been checked.
TEST_P(QuietStop, SaysWhyOnStandardErrorAlone) {
  const QuietStopCase& c = GetParam();
  Streams streams;
  RunResult r = streams.run(c.args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, QuietStop,
    ::testing::Values(
        QuietStopCase{"key_missing", {"-q", "-u", "-k"}, "Missing value for -k argument."},
        QuietStopCase{"key_from_empty_input", {"-q", "-k", "-"}, "Missing value for -k argument."},
        QuietStopCase{"status_file_missing",
                      {"-q", "-u", "--status-file"},
                      "Missing value for --status-file argument."},
        QuietStopCase{"max_time_missing",
                      {"-q", "-u", "--max-time"},
                      "Missing value for --max-time argument."},
        QuietStopCase{"max_time_empty",
                      {"-q", "-u", "--max-time="},
                      "Missing value for --max-time argument."},
        QuietStopCase{"max_time_zero", {"-q", "-u", "--max-time", "0s"}, kBadMaxTime},
        QuietStopCase{"max_time_fraction", {"-q", "-u", "--max-time=1.5h"}, kBadMaxTime},
        QuietStopCase{"max_time_unknown_unit", {"-q", "-u", "--max-time", "1d"}, kBadMaxTime},
        QuietStopCase{"max_time_a_word", {"-q", "-u", "--max-time", "abc"}, kBadMaxTime},
        QuietStopCase{
            "retry_missing", {"-q", "-u", "--retry"}, "Missing value for --retry argument."},
        QuietStopCase{"retry_not_a_number", {"-q", "-u", "--retry", "x"}, kBadRetry},
        QuietStopCase{"retry_negative", {"-q", "-u", "--retry=-1"}, kBadRetry},
        QuietStopCase{"retry_too_many", {"-q", "-u", "--retry", "1001"}, kBadRetry},
        QuietStopCase{"retry_max_time_missing",
                      {"-q", "-u", "--retry", "2", "--retry-max-time"},
                      "Missing value for --retry-max-time argument."},
        QuietStopCase{"retry_max_time_zero",
                      {"-q", "-u", "--retry-max-time=0"},
                      "Invalid value for --retry-max-time argument: give whole seconds, or a "
                      "number with s, m or h (90s, 30m, 1h)."},
        QuietStopCase{"group_commit_zero", {"-q", "-d", "--group-commit=0"}, kBadGroupCommit},
        QuietStopCase{"group_commit_empty", {"-q", "-d", "--group-commit="}, kBadGroupCommit},
        QuietStopCase{
            "group_commit_too_many", {"-q", "-d", "--group-commit=1001"}, kBadGroupCommit}),
    ParamName());

TEST_F(Outcome, StopsAndTheNoActionNoticeCarryTheirPriority) {
  Streams streams;
  const std::string journal = Streams::journal(streams.err);
  RunResult r = streams.run({"-q"}, dir.path(), {journal});
  EXPECT_EQ(stdlogMessages(r.err), "<4>No action specified. Use -d for download, -u for upload.\n");
  std::remove((dir / "config.json").c_str());
  r = streams.run({"-q"}, dir.path(), {journal});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stdlogMessages(r.err).substr(0, 26), "<3>Failed to load settings");
}

// One cause, one line -----------------------------------------------------------

struct EveryFileCase {
  const char* name;
  const char* option;  // "-u" or "-d"
  std::string key;
  std::string postAnswer;
  std::string fetchAnswer;
  std::string deleteAnswer;
  std::vector<std::string> errors;  // the whole of the log's ERROR entries
  int requests;                     // of the action's method (POST, or GET and DELETE)
  bool goesOn = false;              // the action reaches its end ("... finished.")
};

void PrintTo(const EveryFileCase& c, std::ostream* os) { *os << c.name; }

class EveryFileFailure : public Outcome, public ::testing::WithParamInterface<EveryFileCase> {};

// A cause that cannot depend on the file ends the action at the first file;
// one that may (a 401 while the key was never accepted) ends it at the
// second that meets it in a row. After the list's 200 the key works, and
// a 401 fails only its own file, even when every file meets one.
TEST_P(EveryFileFailure, StopsTheActionEarly) {
  const EveryFileCase& c = GetParam();
  writeConfig(dir.path(), server.url() + "/files", c.key);
  postAnswer = c.postAnswer;
  fetchAnswer = c.fetchAnswer;
  deleteAnswer = c.deleteAnswer;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    writeFile(dir / ("outbox/" + std::string(name)), "x");
  }
  list = R"(["x.txt","y.txt","z.txt"])";
  RunResult r = runFerry({c.option}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(logLines(log(), "ERROR"), c.errors);
  EXPECT_EQ(log().find(" finished.") != std::string::npos, c.goesOn) << log();
  const bool upload = std::string(c.option) == "-u";
  EXPECT_EQ(upload ? server.countRequests("POST")
                   : server.countRequests("GET") - 1 + server.countRequests("DELETE"),
            c.requests);
  EXPECT_EQ(listDir(dir / "outbox").size(), 3u);
}

const std::string k401 = answer("401 Unauthorized");
const std::string kOk = answer("200 OK");
const std::string kFile = answer("200 OK", "\"eA==\"");

INSTANTIATE_TEST_SUITE_P(
    Causes, EveryFileFailure,
    ::testing::Values(
        EveryFileCase{"upload_key_refused",
                      "-u",
                      "k",
                      k401,
                      kFile,
                      kOk,
                      {"Failed to upload a.txt: upload failed: 401 Unauthorized",
                       "Failed to upload b.txt: upload failed: 401 Unauthorized",
                       "Upload error: upload failed: 401 Unauthorized; 3 files left for the "
                       "next run"},
                      2},
        EveryFileCase{"upload_proxy_credentials",
                      "-u",
                      "k",
                      answer("407 Proxy Authentication Required"),
                      kFile,
                      kOk,
                      {"Failed to upload a.txt: upload failed: 407 Proxy Authentication Required",
                       "Upload error: upload failed: 407 Proxy Authentication Required; 3 files "
                       "left for the next run"},
                      1},
        EveryFileCase{"upload_key_that_cannot_be_sent",
                      "-u",
                      "k\\u0001",
                      kOk,
                      kFile,
                      kOk,
                      {"Failed to upload a.txt: invalid header field value for \"Authorization\"",
                       "Upload error: invalid header field value for \"Authorization\"; 3 files "
                       "left for the next run"},
                      0},
        EveryFileCase{"download_key_refused_after_the_list",
                      "-d",
                      "k",
                      kOk,
                      k401,
                      kOk,
                      {"Failed to download x.txt: download failed: 401 Unauthorized",
                       "Failed to download y.txt: download failed: 401 Unauthorized",
                       "Failed to download z.txt: download failed: 401 Unauthorized"},
                      3,
                      true},
        EveryFileCase{"commit_key_refused_after_the_list",
                      "-d",
                      "k",
                      kOk,
                      kFile,
                      k401,
                      {"Failed to delete x.txt after download: deleting failed: 401 Unauthorized",
                       "Failed to delete y.txt after download: deleting failed: 401 Unauthorized",
                       "Failed to delete z.txt after download: deleting failed: 401 Unauthorized"},
                      6,
                      true}),
    ParamName());

const char kRefused[] = "Couldn't connect to server";

// A server that refuses one file only (a permission per file) keeps none of
// the others from moving, run after run.
TEST_F(Outcome, AKeyRefusedForOneFileLetsEveryOtherFileMove) {
  RawServer perFile([](const RawRequest& req) {
    if (req.method == "GET" && req.target == "/files") {
      return answer("200 OK", R"(["x.txt","secret.txt","y.txt","z.txt"])");
    }
    // Uploads all go to /files, so the refused one can be known only by the name in its body. The
    // refused download is known by its target. The check comes before the general answers, which
    // would accept both.
    const bool secret = req.target == "/files/secret.txt" ||
                        req.body.find("\"name\":\"b.txt\"") != std::string::npos;
    if (secret) return answer("401 Unauthorized");
    if (req.method == "GET") return answer("200 OK", "\"eA==\"");
    return answer("200 OK");
  });
  writeConfig(dir.path(), perFile.url() + "/files");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    writeFile(dir / ("outbox/" + std::string(name)), "x");
  }
  EXPECT_EQ(runFerry({"-u", "-d", "--fail"}, dir.path()).status, 3);
  // In each direction the refused file is followed by one that succeeds: a.txt moves, b.txt gets
  // the 401, c.txt moves. There are never two refusals in a row, so neither action ends early and
  // neither logs a closing error line.
  EXPECT_EQ(logLines(log(), "ERROR"),
            (std::vector<std::string>{
                "Failed to upload b.txt: upload failed: 401 Unauthorized",
                "Failed to download secret.txt: download failed: 401 Unauthorized"}));
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(listDir(dir / "sent").size(), 3u);
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"x.txt", "y.txt", "z.txt"}));
  // One for each saved file. secret.txt was not saved, so it must not be deleted from the server.
  EXPECT_EQ(perFile.countRequests("DELETE"), 3);
}

// A key that works never starves a file: once a request of the run was
// answered with 200 using it (the list, an accepted upload), a server that
// refuses two adjacent files with 401 (a permission per file) fails those
// two, and every other file moves in the same run.
struct AdjacentRefusals {
  const char* name;
  const char* option;    // "-u" or "-d"
  const char* refusing;  // the method refused for b.txt and c.txt
  std::vector<std::string> errors;
};

void PrintTo(const AdjacentRefusals& c, std::ostream* os) { *os << c.name; }

class KeyThatWorks : public Outcome, public ::testing::WithParamInterface<AdjacentRefusals> {};

TEST_P(KeyThatWorks, NeverStarvesAFile) {
  const AdjacentRefusals& c = GetParam();
  const std::vector<std::string> names{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
  RawServer perFile([&](const RawRequest& req) {
    if (req.method == "GET" && req.target == "/files") {
      return answer("200 OK", R"(["a.txt","b.txt","c.txt","d.txt","e.txt"])");
    }
    const bool refused =
        req.method == c.refusing && (req.target == "/files/b.txt" || req.target == "/files/c.txt" ||
                                     req.body.find("\"name\":\"b.txt\"") != std::string::npos ||
                                     req.body.find("\"name\":\"c.txt\"") != std::string::npos);
    if (refused) return answer("401 Unauthorized");
    if (req.method == "GET") return answer("200 OK", "\"eA==\"");
    return answer("200 OK");
  });
  writeConfig(dir.path(), perFile.url() + "/files");
  const bool upload = std::string(c.option) == "-u";
  if (upload) {
    for (const std::string& name : names) writeFile(dir / ("outbox/" + name), "x");
  }
  RunResult r = runFerry({c.option}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(logLines(log(), "ERROR"), c.errors);
  EXPECT_NE(log().find(upload ? "Upload finished." : "Download finished."), std::string::npos)
      << log();
  if (upload) {
    EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(listDir(dir / "sent").size(), 3u);
    EXPECT_EQ(perFile.countRequests("POST"), 5);
  } else {
    const std::vector<std::string> moved{"a.txt", "d.txt", "e.txt"};
    EXPECT_EQ(listDir(dir / "inbox"), std::string(c.refusing) == "GET" ? moved : names);
    EXPECT_EQ(perFile.countRequests("GET"), 6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KeyThatWorks,
    ::testing::Values(
        AdjacentRefusals{"upload_after_an_accepted_upload",
                         "-u",
                         "POST",
                         {"Failed to upload b.txt: upload failed: 401 Unauthorized",
                          "Failed to upload c.txt: upload failed: 401 Unauthorized"}},
        AdjacentRefusals{"fetch_after_the_list",
                         "-d",
                         "GET",
                         {"Failed to download b.txt: download failed: 401 Unauthorized",
                          "Failed to download c.txt: download failed: 401 Unauthorized"}},
        AdjacentRefusals{
            "commit_after_the_list",
            "-d",
            "DELETE",
            {"Failed to delete b.txt after download: deleting failed: 401 Unauthorized",
             "Failed to delete c.txt after download: deleting failed: 401 Unauthorized"}}),
    ParamName());

// A 200 that came without the key says nothing of it: a list that a
// redirect to another host answered, the key left behind, does not make
// the key one that works, and fetches refused with 401 from the start end
// the download at the second, as with no 200 at all.
TEST_F(Outcome, A200WithoutTheKeyDoesNotAcceptIt) {
  std::string elsewhere;
  RawServer server([&](const RawRequest& req) {
    if (req.target == "/files")
      return "HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\n\r\n";
    if (req.target == "/public-list") {
      EXPECT_EQ(req.headers.count("authorization"), 0u);
      return answer("200 OK", R"(["a.txt","b.txt","c.txt","d.txt"])");
    }
    return answer("401 Unauthorized");
  });
  elsewhere = server.url("localhost") + "/public-list";
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runFerry({"-d", "--fail"}, dir.path());
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(server.countRequests("GET"), 4) << log();  // the list twice, two fetches
  EXPECT_NE(log().find("Download error: download failed: 401 Unauthorized; 4 files left for the "
                       "next run."),
            std::string::npos)
      << log();
}

// A server that takes each request and never answers costs two low-speed
// limits, not one per queued file: the second silence in a row ends the
// action. An interim "102 Processing" is no answer either. The short-time
// build waits out the limits.
struct SilentCase {
  const char* name;
  std::string before;  // what the server sends before it falls silent
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentServer : public Outcome, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentServer, CostsTwoWaitsNotOnePerFile) {
  std::atomic<bool> done{false};
  RawServer silent([&done](const RawRequest& req, const RawWriter& write) {
    if (req.method == "GET" && req.target == "/files") {
      std::string names;
      for (int i = 0; i < 20; ++i) names += (i == 0 ? "\"g" : ",\"g") + std::to_string(i) + "\"";
      write(answer("200 OK", "[" + names + "]"));
      return;
    }
    if (!GetParam().before.empty()) write(GetParam().before);
    waitUntil([&done] { return done.load(); }, 60000);
  });
  writeConfig(dir.path(), silent.url() + "/files");
  for (int i = 0; i < 20; ++i) writeFile(dir / ("outbox/f" + std::to_string(i)), "x");
  RunResult r = BackgroundRun(kShortTimeFerry, {"-u", "-d", "--fail"}, dir.path()).wait(60);
  done = true;
  EXPECT_EQ(r.status, 4);  // a silent server is an outage
  const std::string tooSlow =
      "Timeout was reached: Operation too slow. Less than 100 bytes/sec transferred the last 60 "
      "seconds";
  EXPECT_EQ(logLines(log(), "ERROR"),
            (std::vector<std::string>{
                "Failed to upload f0: " + tooSlow, "Failed to upload f1: " + tooSlow,
                "Upload error: " + tooSlow + "; 20 files left for the next run",
                "Failed to download g0: " + tooSlow, "Failed to download g1: " + tooSlow,
                "Download error: " + tooSlow + "; 20 files left for the next run."}));
  EXPECT_EQ(silent.requestLines(),
            (std::vector<std::string>{"POST /files", "POST /files", "GET /files", "GET /files/g0",
                                      "GET /files/g1"}));
  EXPECT_EQ(listDir(dir / "outbox").size(), 20u);
  EXPECT_EQ(listDir(dir / "inbox"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Answers, SilentServer,
                         ::testing::Values(SilentCase{"nothing", ""},
                                           SilentCase{"interim_processing",
                                                      "HTTP/1.1 102 Processing\r\n\r\n"}),
                         ParamName());

TEST_F(Outcome, RefusedConnectionIsOneFileLineAndOneActionLine) {
  writeConfig(dir.path(), "http://127.0.0.1:" + std::to_string(closedPort()) + "/files");
  for (const char* name : {"a.txt", "b.txt"}) writeFile(dir / ("outbox/" + std::string(name)), "x");
  runFerry({"-u", "-d"}, dir.path());
  const std::vector<std::string> errors = logLines(log(), "ERROR");
  // Has to stop the test on a mismatch, because the lines below index into the list. There are
  // three errors and not four: the download already fails at the listing, before it has a file to
  // name.
  ASSERT_EQ(errors.size(), 3u) << log();
  // rfind with position 0 asks whether the text starts this way. The rest of libcurl's message is
  // not compared.
  EXPECT_EQ(errors[0].rfind("Failed to upload a.txt: " + std::string(kRefused), 0), 0u);
  EXPECT_EQ(errors[1].rfind("Upload error: " + std::string(kRefused), 0), 0u);
  // "; 2 files left for the next run" is 31 characters long. Both files count, the one that was
  // tried and the one that was not.
  EXPECT_EQ(errors[1].substr(errors[1].size() - 31), "; 2 files left for the next run");
  EXPECT_EQ(errors[2].rfind("Download error: " + std::string(kRefused), 0), 0u);
}

// Every upload goes to the url of config.json: one that cannot be used
// fails every file alike.
struct UnusableUrlCase {
  const char* name;
  const char* url;
  std::string error;  // how the error starts
};

void PrintTo(const UnusableUrlCase& c, std::ostream* os) { *os << c.name; }

class UnusableUrl : public Outcome, public ::testing::WithParamInterface<UnusableUrlCase> {};

TEST_P(UnusableUrl, StopsTheUploadAfterTheFirstFile) {
  const UnusableUrlCase& c = GetParam();
  writeConfig(dir.path(), c.url);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    writeFile(dir / ("outbox/" + std::string(name)), "x");
  }
  // A URL that no request can use meets every file.
  EXPECT_EQ(runFerry({"-u", "--fail"}, dir.path()).status, 4);
  const std::vector<std::string> errors = logLines(log(), "ERROR");
  ASSERT_EQ(errors.size(), 2u) << log();
  EXPECT_EQ(errors[0].rfind("Failed to upload a.txt: " + c.error, 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("Upload error: " + c.error, 0), 0u) << errors[1];
  EXPECT_NE(errors[1].find("; 3 files left for the next run"), std::string::npos) << errors[1];
  EXPECT_EQ(listDir(dir / "outbox").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UnusableUrl,
    ::testing::Values(UnusableUrlCase{"misspelt_scheme", "htp://127.0.0.1:1/files",
                                      "unsupported protocol scheme \"htp\""},
                      UnusableUrlCase{"no_scheme", "127.0.0.1:1/files",
                                      "unsupported protocol scheme \"\""},
                      UnusableUrlCase{"port_out_of_range", "http://127.0.0.1:99999/files", "URL"}),
    ParamName());

// Unlike a 401, a 403 does not end the action even when two files in a row meet it. Both files are
// sent, and the action still logs that it finished.
TEST_F(Outcome, OtherFileFailuresGoOn) {
  postAnswer = answer("403 Forbidden");
  for (const char* name : {"a.txt", "b.txt"}) writeFile(dir / ("outbox/" + std::string(name)), "x");
  runFerry({"-u"}, dir.path());
  EXPECT_EQ(server.countRequests("POST"), 2);
  EXPECT_NE(log().find("[INFO] Upload finished."), std::string::npos);
}

// A server that takes connections and never answers TLS once cost the
// handshake limit for every queued file.
TEST_F(Outcome, SilentTlsPeerCostsOneHandshakeLimitNotOnePerFile) {
  SilentListener peer;
  writeConfig(dir.path(), "https://127.0.0.1:" + std::to_string(peer.port) + "/files");
  for (int i = 0; i < 200; ++i) writeFile(dir / ("outbox/f" + std::to_string(i)), "x");
  // 200 handshake limits would be more than half an hour on the shipped
  // build, a minute on the short-time one.
  RunResult r = BackgroundRun(kShortTimeFerry, {"-u", "--fail"}, dir.path()).wait(90);
  EXPECT_EQ(r.status, 4);  // TLS that never completes is an outage
  EXPECT_EQ(logLines(log(), "ERROR"),
            (std::vector<std::string>{
                "Failed to upload f0: TLS handshake timeout",
                "Upload error: TLS handshake timeout; 200 files left for the next run"}));
  EXPECT_EQ(listDir(dir / "outbox").size(), 200u);
}

// The status file ----------------------------------------------------------------

// The samples of a status file as a real Prometheus parser reads them,
// "name{labels}" to value; also "TYPE name" to the family's type. Every
// sample must have the label folder, the working folder's absolute path:
// it is left out of the labels, and a sample without it is an error.
std::map<std::string, std::string> parseMetrics(const std::string& path, std::string* error) {
  // The script compares the folder label with its own working folder, which run() sets to the
  // parent of path, so this works only for a status file that lies in ferry's working folder.
  // Values are printed with %r from floats, which is why the tests expect "1.0" and not "1".
  // sys.exit with a text prints it to standard error and gives status 1, so it ends up in *error.
  static const char kScript[] =
      "import os, sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
      "    print('TYPE %s %s' % (f.name, f.type))\n"
      "    for s in f.samples:\n"
      "        if s.labels.pop('folder', None) != os.getcwd():\n"
      "            sys.exit('no folder label on ' + s.name)\n"
      "        labels = ','.join('%s=\"%s\"' % kv for kv in sorted(s.labels.items()))\n"
      "        print('%s{%s} %r' % (s.name, labels, s.value))\n";
  RunResult r = run("/usr/bin/python3", {"-c", kScript, path},
                    std::filesystem::path(path).parent_path().string());
  std::map<std::string, std::string> samples;
  if (r.status != 0) {
    *error = r.err;
    return samples;
  }
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // Splits at the last space, because the key may hold spaces itself: "TYPE ferry_runs counter"
    // becomes the key "TYPE ferry_runs" with the value "counter".
    size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

bool hasPrometheusParser() {
  return run("/usr/bin/python3", {"-c", "import prometheus_client.parser"}, ".").status == 0;
}

TEST_F(Outcome, StatusFileAfterAGoodAFailedAndAStoppedRun) {
  // The parser is a Python package that a machine may lack. The test is then skipped, since
  // parseMetrics would return nothing but an error.
  if (!hasPrometheusParser()) GTEST_SKIP() << "python3-prometheus-client is not installed";
  const std::string path = dir / "ferry.prom";
  std::string error;
  auto outcome = [](const char* which) {
    return "ferry_run_outcome{outcome=\"" + std::string(which) + "\"}";
  };
  // The labels have to be in alphabetical order, action before result, because the script sorts
  // them when it builds the key.
  auto files = [](const char* name, const char* action, const char* result) {
    return std::string(name) + "{action=\"" + action + "\",result=\"" + result + "\"}";
  };

  // Good: one file sent, one saved.
  writeFile(dir / "outbox/a.txt", "hello");
  list = R"(["b.txt"])";
  ASSERT_EQ(runFerry({"-u", "-d", "--status-file", path}, dir.path()).status, 0);
  auto good = parseMetrics(path, &error);
  // Must hold before the lookups: operator[] gives an empty string for a sample that is not there,
  // so without this a parser error would show up only as a row of odd mismatches.
  ASSERT_FALSE(good.empty()) << error << readFile(path);
  EXPECT_EQ(good[outcome("ok")], "1.0");
  EXPECT_EQ(good[outcome("failed")], "0.0");
  // A good run's last success is its own end, so the two times must be the same text. The later
  // runs are compared with this value to show that they leave it alone.
  EXPECT_EQ(good["ferry_last_success_time_seconds{}"], good["ferry_run_end_time_seconds{}"]);
  EXPECT_LE(std::stod(good["ferry_run_start_time_seconds{}"]),
            std::stod(good["ferry_run_end_time_seconds{}"]));
  EXPECT_EQ(good[files("ferry_files_total", "upload", "ok")], "1.0");
  EXPECT_EQ(good[files("ferry_file_bytes_total", "upload", "ok")], "5.0");
  EXPECT_EQ(good[files("ferry_files_total", "download", "ok")], "1.0");
  EXPECT_EQ(good[files("ferry_file_bytes_total", "download", "ok")], "1.0");
  EXPECT_EQ(good["ferry_outbox_files{}"], "0.0");
  // The parser drops the _total ending from a counter family's name, so ferry_runs_total has its
  // type under ferry_runs.
  EXPECT_EQ(good["TYPE ferry_runs"], "counter");
  EXPECT_EQ(good["TYPE ferry_run_outcome"], "gauge");

  // Failed: the time of the last success stays, the counters go on.
  writeFile(dir / "outbox/c.txt", "xy");
  postAnswer = answer("500 Internal Server Error");
  list = "[]";
  ASSERT_EQ(runFerry({"-u", "--status-file=" + path}, dir.path()).status, 0);
  auto failed = parseMetrics(path, &error);
  ASSERT_FALSE(failed.empty()) << error;
  EXPECT_EQ(failed[outcome("failed")], "1.0");
  EXPECT_EQ(failed["ferry_last_success_time_seconds{}"], good["ferry_last_success_time_seconds{}"]);
  // ferry_run_files describes this run alone, so its ok is 0. ferry_files_total is carried over
  // from the earlier status file at the same path, so its ok is still 1 from the first run.
  EXPECT_EQ(failed[files("ferry_run_files", "upload", "failed")], "1.0");
  EXPECT_EQ(failed[files("ferry_run_files", "upload", "ok")], "0.0");
  EXPECT_EQ(failed[files("ferry_files_total", "upload", "ok")], "1.0");
  EXPECT_EQ(failed[files("ferry_files_total", "upload", "failed")], "1.0");
  EXPECT_EQ(failed["ferry_runs_total{outcome=\"ok\"}"], "1.0");
  EXPECT_EQ(failed["ferry_runs_total{outcome=\"failed\"}"], "1.0");
  EXPECT_EQ(failed["ferry_outbox_files{}"], "1.0");

  // Stopped mid-download: the answer promises far more than it sends.
  list = R"(["big.bin"])";
  // 300000 bytes make 400000 characters of base64, far short of the 10000000 announced, and the
  // closing quote is never sent. ferry is left waiting for the rest, which holds the download open
  // for the signal.
  fetchAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n\"" +
                base64::encode(std::string(300000, 'x'));
  BackgroundRun stopped(FERRY_BINARY, {"-d", "--status-file", path}, dir.path());
  // The signal may go out only once the file has been asked for. Sent earlier, it could end ferry
  // before the download or even before the lock.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& req : server.requests()) {
      if (req.target == "/files/big.bin") return true;
    }
    return false;
  }));
  ::kill(stopped.pid(), SIGTERM);
  // ferry ends by the signal itself and not with an ordinary exit status, and it still has the
  // status file written by then.
  EXPECT_EQ(stopped.wait(30).signal, SIGTERM);
  auto last = parseMetrics(path, &error);
  ASSERT_FALSE(last.empty()) << error;
  EXPECT_EQ(last[outcome("stopped")], "1.0");
  EXPECT_EQ(last["ferry_last_success_time_seconds{}"], good["ferry_last_success_time_seconds{}"]);
  EXPECT_EQ(last["ferry_runs_total{outcome=\"stopped\"}"], "1.0");
  EXPECT_EQ(last[files("ferry_run_files", "download", "failed")], "0.0");  // abandoned, not failed
}

TEST_F(Outcome, StatusFileOnlyForRunsThatTookTheLock) {
  const std::string path = dir / "ferry.prom";
  // Neither a run without an action nor one that only stores a key may write the file.
  runFerry({"--status-file", path}, dir.path());
  runFerry({"-k", "new", "--status-file", path}, dir.path());
  EXPECT_FALSE(exists(path));
  RunResult r = runFerry({"-d", "--status-file"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // Without -q the message for a stop goes to standard output. QuietStop covers the same message
  // under -q, where it goes to standard error.
  EXPECT_NE(r.out.find("Missing value for --status-file argument.\n"), std::string::npos);
}

// A status file path that names no regular file: a folder, a pipe, a device
// such as /dev/null. Reading a pipe would wait for ever under the lock, and
// replacing a device as root would take it from the whole machine: the run
// stops at start-up, before any request.
struct NotAFileCase {
  const char* name;
  const char* given;  // --status-file's value, below the working folder
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class StatusFileNotAFile : public Outcome, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(StatusFileNotAFile, IsAnErrorAndStaysAsItWas) {
  const NotAFileCase& c = GetParam();
  ::mkdir((dir / "folder").c_str(), 0755);
  ::mkfifo((dir / "pipe").c_str(), 0644);
  const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  if (std::string(c.given) == "null" && !device) GTEST_SKIP() << "cannot make a device here";
  struct stat before {};
  ::lstat((dir / c.given).c_str(), &before);
  writeFile(dir / "outbox/a.txt", "x");
  RunResult r =
      BackgroundRun(FERRY_BINARY, {"-u", "--fail", "--status-file", c.given}, dir.path()).wait(60);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The status file cannot be " + std::string(c.given) + ": it "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", not a regular file.\n"), std::string::npos) << r.out;
  EXPECT_EQ(server.countRequests("POST"), 0);
  struct stat after {};
  ::lstat((dir / c.given).c_str(), &after);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(listDir(dir / "folder"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, StatusFileNotAFile,
                         ::testing::Values(NotAFileCase{"folder", "folder"},
                                           NotAFileCase{"folder_with_a_slash", "folder/"},
                                           NotAFileCase{"pipe", "pipe"},
                                           NotAFileCase{"device", "null"}),
                         ParamName());

// A status file that would replace config.json, by any spelling, would
// destroy the settings and the key at the end of the run: such a run stops
// at start-up with nothing done.
TEST_F(Outcome, StatusFileThatWouldReplaceConfigStopsTheRun) {
  ::mkdir((dir / "sub").c_str(), 0755);
  ASSERT_EQ(::symlink(".", (dir / "here").c_str()), 0);
  const std::string config = readFile(dir / "config.json");
  writeFile(dir / "outbox/a.txt", "x");
  for (const std::string& path :
       {std::string("config.json"), std::string("./config.json"), std::string("sub/../config.json"),
        dir / "config.json", std::string("here/config.json")}) {
    RunResult r = runFerry({"-u", "--status-file", path}, dir.path());
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_NE(r.out.find("The status file cannot be config.json, which holds the settings.\n"),
              std::string::npos)
        << path << "\n"
        << r.out;
    EXPECT_EQ(readFile(dir / "config.json"), config) << path;
  }
  EXPECT_EQ(server.countRequests("POST"), 0);
  // A name of its own, next to it, is fine.
  EXPECT_EQ(runFerry({"-u", "--status-file", "here/ferry.prom"}, dir.path()).status, 0);
  EXPECT_EQ(readFile(dir / "config.json"), config);
  EXPECT_TRUE(exists(dir / "ferry.prom"));
}

// The command line ----------------------------------------------------------------

struct InfoCase {
  const char* name;
  const char* arg;
  std::string starts;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Needs neither the server nor a config, so it does not build on Outcome: the point is that these
// options work in an empty folder.
class HelpAndVersion : public ::testing::TestWithParam<InfoCase> {};

TEST_P(HelpAndVersion, AnswerWithoutConfigOrBanner) {
  TempDir empty;
  // The option stands between two actions, so it must win over the one before it and the one
  // after. Either action would fail here for want of config.json.
  RunResult r = runFerry({"-d", GetParam().arg, "-u"}, empty.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, GetParam().starts.size()), GetParam().starts) << r.out;
  EXPECT_EQ(r.out.find("&&&&"), std::string::npos);
  EXPECT_EQ(r.err, "");
  // Not even a log folder may be left behind.
  EXPECT_EQ(listDir(empty.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Options, HelpAndVersion,
    ::testing::Values(InfoCase{"short_help", "-h", "Usage: ferry [OPTION]...\n"},
                      InfoCase{"long_help", "--help", "Usage: ferry [OPTION]...\n"},
                      InfoCase{"short_version", "-V", "ferry 0.1.0\nlibcurl "},
                      InfoCase{"long_version", "--version", "ferry 0.1.0\nlibcurl "}),
    ParamName());

TEST_F(Outcome, VersionNamesTheTlsLibrary) {
  RunResult r = runFerry({"--version"}, dir.path());
  EXPECT_NE(r.out.find("(OpenSSL/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nOpenSSL "), std::string::npos) << r.out;
}

TEST_F(Outcome, KeyAndStatusFileValuesAreNeverShown) {
  RunResult r =
      runFerry({"-ud", "--status-file", "PRIVATE.prom", "-k", "SECRET-x", "-ud"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(stdlogMessages(r.err), "Ignoring unknown argument: -ud\n");
  EXPECT_NE(readFile(dir / "config.json").find("SECRET-x"), std::string::npos);
  for (const std::string& text : {r.out, r.err, log()}) {
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("PRIVATE"), std::string::npos) << text;
  }
}

struct StdinKeyCase {
  const char* name;
  std::string input;
  int status;
  std::string stored;  // "" : config.json unchanged
};

void PrintTo(const StdinKeyCase& c, std::ostream* os) { *os << c.name; }

class KeyFromStandardInput : public Outcome, public ::testing::WithParamInterface<StdinKeyCase> {};

TEST_P(KeyFromStandardInput, TakesTheFirstLine) {
  const StdinKeyCase& c = GetParam();
  const std::string before = readFile(dir / "config.json");
  Streams streams;
  // "-" in place of a key makes ferry read it from standard input, which keeps it off the command
  // line.
  RunResult r = streams.run({"-k", "-"}, dir.path(), {}, c.input);
  EXPECT_EQ(r.status, c.status);
  const std::string config = readFile(dir / "config.json");
  if (c.stored.empty()) {
    EXPECT_EQ(config, before);
    EXPECT_NE(r.out.find("Missing value for -k argument.\n"), std::string::npos);
  } else {
    // The space after the colon is part of the match: it belongs to the layout in which ferry
    // writes config.json.
    EXPECT_NE(config.find("\"apiKey\": \"" + c.stored + "\""), std::string::npos) << config;
    EXPECT_NE(r.out.find("API key updated successfully.\n"), std::string::npos);
  }
  // Looks for the first four letters only, so a key shown in shortened form would be found too.
  EXPECT_EQ(r.out.find("s3cr"), std::string::npos);
  EXPECT_EQ(r.err.find("s3cr"), std::string::npos);
}

// The line ending is not part of the key, whether it is a newline, a carriage return with a
// newline, or nothing at the end of the input. In empty_line the first line is empty, and the run
// stops with status 1 instead of moving on to the second.
INSTANTIATE_TEST_SUITE_P(
    Inputs, KeyFromStandardInput,
    ::testing::Values(StdinKeyCase{"one_line", "s3cret\n", 0, "s3cret"},
                      StdinKeyCase{"first_of_two_lines", "s3cret\nother\n", 0, "s3cret"},
                      StdinKeyCase{"no_final_newline", "s3cret", 0, "s3cret"},
                      StdinKeyCase{"carriage_return", "s3cret\r\n", 0, "s3cret"},
                      StdinKeyCase{"empty_line", "\ns3cret\n", 1, ""},
                      StdinKeyCase{"no_input", "", 1, ""}),
    ParamName());

}  // namespace
