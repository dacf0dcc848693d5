// What scheduled runs rely on: one run at a time per working folder, and a
// run stopped by a signal that abandons its transfer cleanly. A stop by
// each signal mid-download, and a stop after an upload's body went out, are
// tried against the bundled server in fault_test.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "files/lock_file.h"
#include "formats/base64.h"
#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

struct Unattended : ::testing::Test {
  TempDir dir;
  std::atomic<bool> release{false};  // lets a held answer go
  std::string list = "[]";
  std::string fetchAnswer;
  bool holdUploads = false;
  RawServer server{[this](const RawRequest& req) {
    if (req.method == "POST" && holdUploads) waitUntil([this] { return release.load(); }, 20000);
    if (req.method == "GET" && req.target == "/files") return answer("200 OK", list);
    if (req.method == "GET" && !fetchAnswer.empty()) return fetchAnswer;
    return answer("200 OK");
  }};
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  void TearDown() override { release = true; }
  std::string log() { return todaysLog(dir / "logs"); }
  bool runsAsNobody(std::vector<std::string>* command);
};

// Another process holding the lock, as a run in progress does: an flock on
// the working folder's ferry.lock.
struct HeldLock {
  int fd;
  explicit HeldLock(const std::string& folder)
      : fd(::open((folder + "/ferry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    ::flock(fd, LOCK_EX);
  }
  ~HeldLock() { ::close(fd); }
};

std::string anotherRun(long pid) {
  return "Another run is in progress in this folder (pid " + std::to_string(pid) +
         "); nothing done.";
}

TEST_F(Unattended, ASecondRunDoesNothingWhileTheFirstHoldsTheLock) {
  writeFile(dir / "outbox/a.txt", "x");
  {
    HeldLock held(dir.path());
    RunResult r = runFerry({"-t", "-u", "-d"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(log().find("[INFO] " + anotherRun(::getpid()) + "\n"), std::string::npos) << log();
    EXPECT_NE(r.out.find(anotherRun(::getpid()) + "\n"), std::string::npos) << r.out;
    // Runs without an action, and -k, need no lock.
    EXPECT_EQ(runFerry({}, dir.path()).status, 0);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});

  // The lock of a run that is gone blocks nothing.
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{});
  EXPECT_EQ(server.requests().size(), 1u);
}

// How long this process has been running, as ferry reads it for a holder.
double secondsSinceThisProcessStarted() {
  const long long started = processStartTicks(readFile("/proc/self/stat"));
  const double uptime = std::stod(readFile("/proc/uptime"));
  return uptime - static_cast<double>(started) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A holder that has run longer than any run may take (--max-time and a
// minute) is stuck, or not a run at all: every run would do nothing without
// a word. The test process holds the lock and waits until it has run past
// a --max-time of 1 s and the minute, of the short-time build's seconds.
TEST_F(Unattended, AHolderRunningPastMaxTimeIsAnErrorNamingItsPidAndUser) {
  writeFile(dir / "outbox/a.txt", "x");
  const std::string statusFile = dir / "ferry.prom";
  HeldLock held(dir.path());
  const std::chrono::duration<double> past = shortRunSeconds(62);
  const double age = secondsSinceThisProcessStarted();
  if (age < past.count()) std::this_thread::sleep_for(past - std::chrono::duration<double>(age));
  // Well within this run's own deadline: an ordinary overlap.
  RunResult r = runShortTimeFerry({"-q", "-u", "--fail", "--max-time", "1h"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  r = runShortTimeFerry({"-q", "-u", "--fail", "--max-time", "1s", "--status-file", statusFile},
                        dir.path());
  EXPECT_EQ(r.status, 3);
  const passwd* self = ::getpwuid(::geteuid());
  const std::string stuck =
      "The lock in this folder is held by pid " + std::to_string(::getpid()) + " of user " +
      (self != nullptr ? self->pw_name : std::to_string(::geteuid())) + ", running for ";
  EXPECT_EQ(r.err.rfind(stuck, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" seconds, longer than a run may take; nothing done.\n"), std::string::npos)
      << r.err;
  EXPECT_NE(log().find("[ERROR] " + stuck), std::string::npos) << log();
  EXPECT_FALSE(exists(statusFile));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

// What sits at ferry.lock before the first run.
enum class Tamper { LeftByAnOlderFerry, HardLinkedToAnotherFile };

struct TamperCase {
  const char* name;
  Tamper tamper;
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class LockTamper : public Unattended, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(LockTamper, OverlappingRunsSendEachFileOnce) {
  writeFile(dir / "outbox/a.txt", "x");
  writeFile(dir / "precious", "keep me");
  ::chmod((dir / "precious").c_str(), 0644);
  if (GetParam().tamper == Tamper::LeftByAnOlderFerry) {
    writeFile(dir / "ferry.lock", "4242\n");
  } else {
    ASSERT_EQ(::link((dir / "precious").c_str(), (dir / "ferry.lock").c_str()), 0);
  }
  holdUploads = true;
  BackgroundRun first(FERRY_BINARY, {"-u"}, dir.path());
  ASSERT_TRUE(waitUntil([&] { return server.countRequests("POST") > 0; }));
  RunResult second = runFerry({"-u"}, dir.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find(anotherRun(first.pid()) + "\n"), std::string::npos) << second.out;
  release = true;
  EXPECT_EQ(first.wait().status, 0);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{});
  EXPECT_EQ(listDir(dir / "sent").size(), 1u);
  EXPECT_EQ(readFile(dir / "precious"), "keep me");
  struct stat precious {};
  ASSERT_EQ(::stat((dir / "precious").c_str(), &precious), 0);
  EXPECT_EQ(precious.st_mode & 0777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Lock, LockTamper,
    ::testing::Values(TamperCase{"LeftByAnOlderFerry", Tamper::LeftByAnOlderFerry},
                      TamperCase{"HardLinkedToAnotherFile", Tamper::HardLinkedToAnotherFile}),
    ParamName());

// As root, hands the working folder to nobody and makes *command run as
// nobody, so that a test meets the permissions a service user meets.
bool Unattended::runsAsNobody(std::vector<std::string>* command) {
  if (!exists("/usr/bin/setpriv")) return false;
  const uid_t nobody = 65534;
  for (const std::string& path :
       {dir.path(), dir / "config.json", dir / "outbox", dir / "outbox/a.txt", dir / "sent"}) {
    if (::chown(path.c_str(), nobody, nobody) != 0) return false;
  }
  command->insert(command->begin(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return true;
}

// An older ferry run as root left a root-owned 0644 ferry.lock, which the
// service user can neither write nor change, and which anybody could lock.
// The owner of the working folder replaces it with one of its own. As root
// the test runs ferry as nobody; otherwise a read-only leftover is the same
// obstacle.
TEST_F(Unattended, ALockFileLeftByRootDoesNotStopAUserRun) {
  writeFile(dir / "outbox/a.txt", "x");
  std::vector<std::string> command = {FERRY_BINARY, "-u"};
  if (::geteuid() == 0 && !runsAsNobody(&command)) {
    GTEST_SKIP() << "no setpriv to run as another user";
  }
  writeFile(dir / "ferry.lock", "1\n");
  ::chmod((dir / "ferry.lock").c_str(), ::geteuid() == 0 ? 0644 : 0444);
  const std::string program = command.front();
  RunResult r = run(program, {command.begin() + 1, command.end()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{});
  EXPECT_EQ(server.requests().size(), 1u);
  struct stat lock {};
  ASSERT_EQ(::stat((dir / "ferry.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  if (::geteuid() == 0) {
    EXPECT_EQ(readFile(dir / "ferry.lock"), "");  // replaced, not changed
  }
}

// A working folder that the run's user may enter and write but not list
// cannot be opened for reading, so it cannot carry the lock itself: the
// lock file does, and still keeps a second run out. As root the test runs
// ferry as nobody.
TEST_F(Unattended, AWorkingFolderTheUserCannotListIsLockedThroughTheLockFile) {
  writeFile(dir / "outbox/a.txt", "x");
  std::vector<std::string> command = {FERRY_BINARY, "-u"};
  if (::geteuid() == 0 && !runsAsNobody(&command)) {
    GTEST_SKIP() << "no setpriv to run as another user";
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0300), 0);
  struct Listable {  // again, whatever happens, so the folder can be removed
    std::string path;
    ~Listable() { ::chmod(path.c_str(), 0700); }
  } listable{dir.path()};
  const std::string program = command.front();
  const std::vector<std::string> args(command.begin() + 1, command.end());
  RunResult r = run(program, args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{});
  EXPECT_EQ(server.requests().size(), 1u);

  writeFile(dir / "outbox/b.txt", "y");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "outbox/b.txt").c_str(), 65534, 65534), 0);
  }
  {
    const int held = ::open((dir / "ferry.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    r = run(program, args, dir.path());
    ::close(held);
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(anotherRun(::getpid()) + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(server.requests().size(), 1u);
}

// nohup's ignored SIGHUP outlives the terminal: the run goes on to its end.
TEST_F(Unattended, AnIgnoredHangupStaysIgnored) {
  if (!exists("/usr/bin/nohup")) GTEST_SKIP() << "no nohup";
  writeFile(dir / "outbox/a.txt", "x");
  holdUploads = true;
  BackgroundRun run("/usr/bin/nohup", {FERRY_BINARY, "-u"}, dir.path());
  ASSERT_TRUE(waitUntil([&] { return server.countRequests("POST") > 0; }));
  ::kill(run.pid(), SIGHUP);
  release = true;
  RunResult r = run.wait(30);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(log().find("[INFO] Upload finished.\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("Stopped by"), std::string::npos) << log();
  EXPECT_EQ(listDir(dir / "sent").size(), 1u);
}

// Started with standard descriptors closed, ferry's own files would take
// their numbers and receive its console output.
TEST_F(Unattended, ClosedStandardDescriptorsReachNoFileOfFerrys) {
  list = R"(["b.txt"])";
  fetchAnswer = answer("200 OK", "\"" + base64::encode("from the server") + "\"");
  writeFile(dir / "outbox/a.txt", "x");
  const std::string config = readFile(dir / "config.json");
  for (const char* closing : {"<&- >&- 2>&-", ">&-", "2>&-"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-u", "-d"}, std::vector<std::string>{}}) {
      std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" " + std::string(closing),
                                            FERRY_BINARY};
      shellArgs.insert(shellArgs.end(), args.begin(), args.end());
      EXPECT_EQ(run("/bin/sh", shellArgs, dir.path()).status, 0) << closing;
    }
  }
  EXPECT_EQ(readFile(dir / "config.json"), config);
  EXPECT_EQ(readFile(dir / "inbox/b.txt"), "from the server");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"config.json", "ferry.lock", "inbox",
                                                           "logs", "outbox", "sent"}));
  // Only the log's own entries: no echo, no standard-log line.
  const std::string text = log();
  const std::regex entry(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+:\\d+ \\[(INFO|ERROR)\\] .*");
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), entry))
        << text.substr(start, end - start);
  }
  EXPECT_EQ(text.find("No action specified"), std::string::npos) << text;
  EXPECT_EQ(server.requests().size(), 3u * 4u - 2u);  // a.txt is sent once
}

TEST_F(Unattended, StopWhileTheBodyGoesOutLeavesTheFileInTheOutbox) {
  SilentListener peer;
  writeConfig(dir.path(), "http://127.0.0.1:" + std::to_string(peer.port) + "/files");
  writeFile(dir / "outbox/a.bin", std::string(size_t{48} << 20, 'a'));
  BackgroundRun run(FERRY_BINARY, {"-u"}, dir.path());
  ASSERT_TRUE(waitUntil([&] { return log().find("Uploading") != std::string::npos; }));
  ::kill(run.pid(), SIGTERM);
  RunResult r = run.wait(30);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_NE(log().find("[ERROR] Stopped by SIGTERM\n"), std::string::npos) << log();
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(listDir(dir / "sent"), std::vector<std::string>{});
}

// A deadline that comes once an upload's whole body went out waits for its
// answer, as a stop does: the server has the file, and a 200 moves it
// rather than leave it to be sent again. The next file is not started.
TEST_F(Unattended, MaxTimeAfterTheBodyWentOutWaitsForTheAnswer) {
  // The request comes after the run started, so a second more than the
  // deadline after it is past the deadline; the run's start-up takes far
  // less than the deadline. The answer must come within the stop's grace
  // after a start-up of unknown length, so this runs on the shipped build's
  // seconds, with a short deadline.
  RawServer late([](const RawRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return answer("200 OK");
  });
  writeConfig(dir.path(), late.url() + "/files");
  writeFile(dir / "outbox/a.txt", "x");
  writeFile(dir / "outbox/b.txt", "y");
  RunResult r = BackgroundRun(FERRY_BINARY, {"-u", "--max-time", "2"}, dir.path()).wait(60);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);  // without --fail
  EXPECT_NE(log().find("[ERROR] Stopped: the run reached --max-time 2\n"), std::string::npos)
      << log();
  EXPECT_EQ(late.requests().size(), 1u);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(listDir(dir / "sent").size(), 1u);
}

// A value fed a little faster than the low-speed limit, for ever: only
// --max-time ends the run. The file sent before it stays sent; the fetched
// file is neither saved nor committed.
TEST_F(Unattended, MaxTimeEndsAnEndlessSlowAnswerAsAStop) {
  RawServer slow([](const RawRequest& req, const RawWriter& write) {
    const std::string line = req.method + " " + req.target;
    if (line == "GET /files") {
      write(answer("200 OK", R"(["endless", "next"])"));
    } else if (line == "GET /files/endless") {
      if (!write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n\"")) return;
      // 400 bytes a second; gives up by itself after two minutes.
      for (int i = 0; i < 1200 && write(std::string(40, 'Q')); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else {
      write(answer("200 OK"));
    }
  });
  writeConfig(dir.path(), slow.url() + "/files");
  writeFile(dir / "outbox/a.txt", "x");
  const std::string statusFile = dir / "ferry.prom";
  BackgroundRun run(FERRY_BINARY,
                    {"-u", "-d", "--fail", "--max-time", "3s", "--status-file", statusFile},
                    dir.path());
  RunResult r = run.wait(60);  // only catches a run that does not end
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(log().find("[ERROR] Stopped: the run reached --max-time 3s\n"), std::string::npos)
      << log();
  EXPECT_NE(log().find("[ERROR] Failed to download endless: stopped by --max-time\n"),
            std::string::npos)
      << log();
  EXPECT_NE(
      readFile(statusFile)
          .find("ferry_run_outcome{folder=\"" + std::filesystem::canonical(dir.path()).string() +
                "\",outcome=\"stopped\"} 1\n"),
      std::string::npos)
      << readFile(statusFile);
  EXPECT_EQ(listDir(dir / "sent").size(), 1u);
  EXPECT_EQ(listDir(dir / "inbox"), std::vector<std::string>{});
  EXPECT_EQ(slow.requestLines(),
            (std::vector<std::string>{"POST /files", "GET /files", "GET /files/endless"}));
}

}  // namespace
