// A temporary working folder for one test, the built binaries run in it, and
// small file helpers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Takes the process back, when it goes, to the working folder it had when
// made: for a fixture whose tests chdir into a folder of their own.
class KeepWorkingFolder {
 public:
  KeepWorkingFolder();   // path() is "" when the working folder cannot be read
  ~KeepWorkingFolder();  // failing to go back fails the test
  KeepWorkingFolder(const KeepWorkingFolder&) = delete;
  KeepWorkingFolder& operator=(const KeepWorkingFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes an existing folder a read-only bind mount of itself while it lives,
// for permission tests that must hold for root too. error() says why not
// where mounting is impossible (not root, a sandbox): the test then skips.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& path);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Files of the test's own to stand for a run's standard streams. An empty
// in keeps the test's standard input; an empty out or err, a capture file of
// the run's own.
struct StdFiles {
  std::string in, out, err;
};

// A program running in the working folder dir while the test acts on it
// (signals it, starts another run beside it).
class BackgroundRun {
 public:
  // env holds "NAME=value" settings added to the test's own environment.
  BackgroundRun(const std::string& program, const std::vector<std::string>& args,
                const std::string& dir, const std::vector<std::string>& env = {},
                const StdFiles& files = {});
  ~BackgroundRun();  // a run still going is killed
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  int pid() const { return pid_; }
  std::string outputSoFar() const;  // its standard output
  // Waits for the end, at most limitSeconds; a run still going then is
  // killed with SIGKILL, which the result shows.
  RunResult wait(int limitSeconds = 120);

 private:
  TempDir capture_;
  std::string outPath_;
  std::string errPath_;
  int pid_ = -1;
  bool done_ = false;
};

// Polls cond every 10 ms for at most limitMs; true once it holds.
bool waitUntil(const std::function<bool()>& cond, int limitMs = 10000);

// Runs program with args in the working folder dir and waits for it. env
// holds "NAME=value" settings added to the test's own environment.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& env = {});
RunResult runFerry(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env = {});

// ferry built with a run second of a few milliseconds: every limit and wait
// of a run (the low-speed and handshake limits, a stop's grace for an
// answer, --max-time, a stuck lock holder's age) passes that much sooner.
// For the tests that wait one out; the others run the shipped build.
extern const char* const kShortTimeFerry;
RunResult runShortTimeFerry(const std::vector<std::string>& args, const std::string& dir,
                            const std::vector<std::string>& env = {});
// How long `count` run seconds of that build last.
std::chrono::milliseconds shortRunSeconds(long count);
// The env settings that preload library into the program; ASan, where it
// is built in, must accept the library ahead of its own.
std::vector<std::string> preloading(const std::string& library);

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> listDir(const std::string& path);  // sorted names, "" if none
std::string todaysLog(const std::string& logDir);           // content of the day's file
// Standard-log lines ("[<N>]YYYY/MM/DD HH:MM:SS message") with their times
// taken off; a journal priority "<N>" stays, lines without a time stay whole.
std::string stdlogMessages(const std::string& text);

// config.json with the six keys, readable by its owner only.
void writeConfig(const std::string& dir, const std::string& url, const std::string& key = "k",
                 const std::string& inbox = "inbox", const std::string& outbox = "outbox",
                 const std::string& sent = "sent", const std::string& logDir = "logs");

// The bundled exchange server, started on a free loopback port with its
// storage in a folder of the test's own; extraArgs go to its command line
// (with --cert and --cert-key it speaks https).
class ExchangeServer {
 public:
  ExchangeServer(const std::string& storage, const std::string& key,
                 const std::vector<std::string>& extraArgs = {});
  ~ExchangeServer();
  std::string url() const;  // the base URL of the client's collection
  std::string log() const;  // one line per request
  std::string outgoing() const { return storage_ + "/outgoing"; }
  std::string incoming() const { return storage_ + "/incoming"; }

 private:
  std::string storage_;
  std::string logPath_;
  std::string scheme_ = "http";
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
