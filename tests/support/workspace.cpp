// The helpers that run the built binaries: temporary folders removed with
// everything in them, ferry and the bundled server started as child
// processes with their output kept, waits that end by themselves, and the
// log read back with its times taken out so that a test can compare it.
#include "workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {

// Two mounts are needed because Linux ignores MS_RDONLY on the call that creates a bind mount;
// only a remount can make it read-only.
ReadOnlyMount::ReadOnlyMount(const std::string& path) : path_(path) {
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::string("cannot bind-mount ") + path + ": " + std::strerror(errno);
    return;
  }
  // Set before the remount, so that the destructor also takes down a bind mount that stayed
  // writable because the second step failed.
  mounted_ = true;
  // MS_BIND beside MS_REMOUNT limits the change to this one mount point; without it the flags of
  // the whole underlying filesystem would be changed.
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    error_ = std::string("cannot make ") + path + " read-only: " + std::strerror(errno);
  }
}

ReadOnlyMount::~ReadOnlyMount() {
  // MNT_DETACH takes the mount out of the tree at once, even while some process still has files
  // open in it; a plain unmount would fail with EBUSY.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ferry-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec and are dropped, since a destructor must not throw.
  std::error_code ec;
  // Tests take permissions away; give them back so the folder can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows symbolic links, so a link is skipped lest its target outside
    // the folder be altered. A subfolder gets its rights back before increment() descends into it,
    // which is what lets the walk enter a folder made unreadable.
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

KeepWorkingFolder::KeepWorkingFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) path_ = buf;
}

KeepWorkingFolder::~KeepWorkingFolder() {
  if (!path_.empty()) {
    EXPECT_EQ(::chdir(path_.c_str()), 0) << path_;
  }
}

// The paths may refer to capture_, which is declared before them and so is already made here.
// Child and parent share only the files: the child writes them, and wait() and outputSoFar() read
// them by path.
BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir, const std::vector<std::string>& env,
                             const StdFiles& files)
    : outPath_(files.out.empty() ? capture_ / "out" : files.out),
      errPath_(files.err.empty() ? capture_ / "err" : files.err) {
  pid_ = ::fork();
  if (pid_ == 0) {
    if (!files.in.empty()) ::dup2(::open(files.in.c_str(), O_RDONLY), 0);
    // The stream files are opened before the chdir below, so a relative path means the test's
    // working folder, as it does when the parent reads it back.
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Exit status 126 tells of a working folder that could not be entered, 127 of a program that
    // could not be started. _exit skips the exit handlers and buffered output copied from the test
    // process.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    // putenv keeps the pointer rather than a copy; the strings outlive it here, as the child
    // touches nothing of env before execv.
    for (const auto& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

BackgroundRun::~BackgroundRun() {
  // A process can be reaped only once, hence done_. With a limit of 0, wait() looks once and then
  // kills.
  if (!done_) wait(0);
}

std::string BackgroundRun::outputSoFar() const { return readFile(outPath_); }

RunResult BackgroundRun::wait(int limitSeconds) {
  int wstatus = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which also
  // reaps it and fills wstatus.
  bool ended =
      waitUntil([&] { return ::waitpid(pid_, &wstatus, WNOHANG) == pid_; }, limitSeconds * 1000);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &wstatus, 0);
  }
  done_ = true;
  RunResult r;
  // A run killed at the limit gives status -1 and signal 9; one that exits with 3 gives status 3
  // and signal 0.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  r.out = readFile(outPath_);
  r.err = readFile(errPath_);
  return r;
}

bool waitUntil(const std::function<bool()>& cond, int limitMs) {
  // The condition is tried before the limit is checked, so a limit of 0 still gives one try, and
  // 25 gives tries after 0, 10, 20 and 30 ms of sleep. Time spent inside cond is not counted.
  for (int waited = 0;; waited += 10) {
    if (cond()) return true;
    if (waited >= limitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& dir, const std::vector<std::string>& env) {
  // The temporary lives until the result is made, so the output is read before its capture folder
  // is removed.
  return BackgroundRun(program, args, dir, env).wait();
}

RunResult runFerry(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env) {
  return run(FERRY_BINARY, args, dir, env);
}

const char* const kShortTimeFerry = FERRY_SHORT_TIME_BINARY;

RunResult runShortTimeFerry(const std::vector<std::string>& args, const std::string& dir,
                            const std::vector<std::string>& env) {
  return run(kShortTimeFerry, args, dir, env);
}

std::chrono::milliseconds shortRunSeconds(long count) {
  return count * std::chrono::milliseconds(FERRY_TEST_RUN_SECOND_MS);
}

std::vector<std::string> preloading(const std::string& library) {
  // The setting replaces the variable in the child, so options already in force are carried over,
  // with the new one after a colon.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + library, std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                       ":verify_asan_link_order=0"};
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as "", the same as an empty one; callers that poll a file
  // its writer has yet to create rely on this.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string todaysLog(const std::string& logDir) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
  return readFile(logDir + "/" + name);
}

std::string stdlogMessages(const std::string& text) {
  // Matches exactly 20 characters, the trailing space included, which is the length tested and
  // erased below. "<6>2025/01/02 10:20:30 done" has its time at 3 and becomes "<6>done".
  static const std::regex kTime("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ");
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The newline stays with its line; a last line without one runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    // A journal priority "<N>" stays; the time after it goes.
    const size_t at =
        line.size() > 3 && line[0] == '<' && std::isdigit(line[1]) != 0 && line[2] == '>' ? 3 : 0;
    if (line.size() > at + 20 && std::regex_match(line.substr(at, 20), kTime)) {
      line.erase(at, 20);
    }
    out += line;
    start = end;
  }
  return out;
}

void writeConfig(const std::string& dir, const std::string& url, const std::string& key,
                 const std::string& inbox, const std::string& outbox, const std::string& sent,
                 const std::string& logDir) {
  // The values go in without JSON escaping, so they must hold no quote or backslash.
  writeFile(dir + "/config.json",
            "{\"url\":\"" + url + "\",\"apiKey\":\"" + key + "\",\"inbox\":\"" + inbox +
                "\",\"outbox\":\"" + outbox + "\",\"sent\":\"" + sent + "\",\"logDir\":\"" +
                logDir +
                "\"}");  // As the manual page makes it: the key is for its owner's eyes only.
  ::chmod((dir + "/config.json").c_str(), 0600);
}

ExchangeServer::ExchangeServer(const std::string& storage, const std::string& key,
                               const std::vector<std::string>& extraArgs)
    : storage_(storage) {
  // The storage folder must exist first: the key and log paths go through "/.." from it, which
  // resolves only in a real folder.
  fs::create_directories(storage_);
  std::string keyFile = storage_ + "/../exchange.key";
  writeFile(keyFile, key + "\n");
  logPath_ = storage_ + "/../exchange.log";
  std::vector<std::string> args = {EXCHANGE_SERVER_BINARY, "--key-file", keyFile, "--storage",
                                   storage_};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (std::find(args.begin(), args.end(), "--cert") != args.end()) scheme_ = "https";
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(EXCHANGE_SERVER_BINARY, argv.data());
    ::_exit(127);
  }
  // Waits up to 500 times 10 ms, about five seconds, for the server to write its port to the log.
  for (int i = 0; i < 500 && port_ == 0; ++i) {
    std::string text = readFile(logPath_);
    size_t at = text.find("listening on 127.0.0.1:");
    // The newline must be there too, or a half-written port such as "80" of "8080" could be taken.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      // 23 is the length of the text searched for, so the number starts right after its colon.
      port_ = std::stoi(text.substr(at + 23));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (port_ == 0) throw std::runtime_error("exchange-server did not start: " + readFile(logPath_));
}

ExchangeServer::~ExchangeServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string ExchangeServer::url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/files";
}

std::string ExchangeServer::log() const {
  std::string text = readFile(logPath_);
  // Drops the first line, written at start-up. With no newline at all, npos + 1 wraps to 0 and the
  // whole text is returned.
  return text.substr(text.find('\n') + 1);
}

}  // namespace testing_support
