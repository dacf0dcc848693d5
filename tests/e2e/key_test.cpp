// The key as the operator gives it with -k: typed unseen on a terminal,
// refused when no request could carry it, and written into the file the
// operator keeps when config.json is a link to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "param_name.h"
#include "workspace.h"

namespace {

using namespace testing_support;

struct Key : ::testing::Test {
  TempDir dir;
  void SetUp() override { writeConfig(dir.path(), "http://127.0.0.1:9/files", "old-key"); }
  std::string config() { return readFile(dir / "config.json"); }
};

// Refused keys -------------------------------------------------------------------

struct RefusedKeyCase {
  const char* name;
  std::string key;
  const char* reason = "the key holds a control character";
};

void PrintTo(const RefusedKeyCase& c, std::ostream* os) { *os << c.name; }

class RefusedKey : public Key, public ::testing::WithParamInterface<RefusedKeyCase> {};

// Every later request would fail on the Authorization header, or the file
// would hold another key than the one given: the key is refused before
// anything is written.
TEST_P(RefusedKey, LeavesConfigUnchanged) {
  const std::string before = config();
  RunResult r = runFerry({"-k", GetParam().key}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to update config: " + std::string(GetParam().reason) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(config(), before);
  EXPECT_EQ(r.out.find("s3c"), std::string::npos);
  EXPECT_EQ(r.err.find("s3c"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RefusedKey,
    ::testing::Values(RefusedKeyCase{"tab", "s3c\tret"}, RefusedKeyCase{"line_feed", "s3c\nret"},
                      RefusedKeyCase{"trailing_carriage_return", "s3cret\r"},
                      RefusedKeyCase{"del", "s3c\x7fret"},
                      RefusedKeyCase{"escape", "\x1b[2Js3cret"},
                      RefusedKeyCase{"byte_ff", "s3c\xffret", "the key is not valid UTF-8"},
                      RefusedKeyCase{"cut_character", "s3cret\xe2\x82",
                                     "the key is not valid UTF-8"},
                      RefusedKeyCase{"longer_than_a_key", "s3c" + std::string(4094, 'x'),
                                     "the key is longer than 4096 bytes"}),
    ParamName());

// A key given whole on standard input: the longest one, and a carriage
// return from Windows past it, is stored; one byte more is refused.
struct KeyLineCase {
  const char* name;
  std::string input;
  bool stored;
};

void PrintTo(const KeyLineCase& c, std::ostream* os) { *os << c.name; }

class KeyLine : public Key, public ::testing::WithParamInterface<KeyLineCase> {};

TEST_P(KeyLine, OnlyAKeyOfAtMostTheBoundIsStored) {
  TempDir io;
  writeFile(io / "in", GetParam().input);
  const std::string before = config();
  RunResult r =
      BackgroundRun(FERRY_BINARY, {"-k", "-"}, dir.path(), {}, {io / "in", "", ""}).wait();
  if (GetParam().stored) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(config().find("\"apiKey\": \"" + std::string(4096, 'k') + "\""), std::string::npos);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Failed to update config: the key is longer than 4096 bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(config(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KeyLine,
    ::testing::Values(KeyLineCase{"the_longest_key", std::string(4096, 'k') + "\n", true},
                      KeyLineCase{"the_longest_key_with_a_carriage_return",
                                  std::string(4096, 'k') + "\r\n", true},
                      KeyLineCase{"one_byte_more", std::string(4097, 'k') + "\n", false},
                      KeyLineCase{"one_byte_more_without_a_line_feed", std::string(4097, 'k'),
                                  false}),
    ParamName());

// A file given by mistake, or a stream that never ends, is not read whole:
// 100 MiB without a line feed under an address-space limit of half that is
// refused by its length, not by running out of memory. ASan's shadow memory
// takes no address-space limit.
TEST_F(Key, AHugeLineIsRefusedWithoutBeingReadWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer takes no address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer takes no address-space limit";
#endif
#endif
  const std::string before = config();
  const std::string pipeline =
      "head -c 104857600 /dev/zero | tr '\\0' k | (ulimit -v 49152 && exec " +
      std::string(FERRY_BINARY) + " -k -)";
  RunResult r = run("/bin/sh", {"-c", pipeline}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Failed to update config: the key is longer than 4096 bytes\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(config(), before);
}

TEST_F(Key, BlanksAreKeptAsTyped) {
  RunResult r = runFerry({"-k", " s3c ret "}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(config().find("\"apiKey\": \" s3c ret \""), std::string::npos) << config();
}

// One carriage return is a line typed or saved on Windows; a second one is
// part of the key, and refused with it.
TEST_F(Key, OneCarriageReturnFromStandardInputIsDropped) {
  TempDir io;
  writeFile(io / "in", "s3cret\r\r\n");
  const std::string before = config();
  RunResult r =
      BackgroundRun(FERRY_BINARY, {"-k", "-"}, dir.path(), {}, {io / "in", "", ""}).wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the key holds a control character"), std::string::npos) << r.out;
  EXPECT_EQ(config(), before);
}

// config.json as a link ------------------------------------------------------------

struct KeptLink : Key {
  std::string kept;
  void SetUp() override {
    Key::SetUp();
    ASSERT_EQ(::mkdir((dir / "etc").c_str(), 0755), 0);
    kept = dir / "etc/ferry.json";
    ASSERT_EQ(::rename((dir / "config.json").c_str(), kept.c_str()), 0);
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  }
  std::string linkAt(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
  }
};

TEST_F(KeptLink, ThroughAChainToTheOwnersFileTheTargetIsReplacedAndTheLinksStay) {
  ASSERT_EQ(::symlink("etc/ferry.json", (dir / "middle.json").c_str()), 0);
  ASSERT_EQ(::symlink("middle.json", (dir / "config.json").c_str()), 0);
  RunResult r = runFerry({"-k", "new-key"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(linkAt(dir / "config.json"), "middle.json");
  EXPECT_EQ(linkAt(dir / "middle.json"), "etc/ferry.json");
  EXPECT_NE(readFile(kept).find("\"apiKey\": \"new-key\""), std::string::npos) << readFile(kept);
  struct stat st {};
  ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Replaced in its own folder: no temporary left anywhere.
  EXPECT_EQ(listDir(dir / "etc"), std::vector<std::string>{"ferry.json"});
}

// A service user who owns the link could otherwise point a root -k at any
// file. CI runs as root, so the file is simply given to another user.
TEST_F(KeptLink, ToAnotherOwnersFileNothingChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(kept.c_str(), (dir / "config.json").c_str()), 0);
  const std::string before = readFile(kept);
  RunResult r = runFerry({"-k", "new-key"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to update config: config.json is a symbolic link to a file of "
                       "another owner"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(kept), before);
  EXPECT_EQ(linkAt(dir / "config.json"), kept);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// No fallback to writing through the link: where no file can be made
// beside the target, nothing changes. The folder is read-only to its user;
// as root, which no mode keeps out, ferry runs as nobody.
TEST_F(KeptLink, ATargetFolderWithoutRoomForANewFileChangesNothing) {
  std::vector<std::string> command = {FERRY_BINARY, "-k", "new-key"};
  if (::geteuid() == 0) {
    if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::symlink("etc/ferry.json", (dir / "config.json").c_str()), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown((dir / "config.json").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod((dir / "etc").c_str(), 0555), 0);
  struct Writable {  // again, whatever happens, so the folder can be removed
    std::string path;
    ~Writable() { ::chmod(path.c_str(), 0755); }
  } writable{dir / "etc"};
  const std::string before = readFile(kept);
  const std::string program = command.front();
  RunResult r = run(program, {command.begin() + 1, command.end()}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to update config: "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(kept), before);
  EXPECT_EQ(linkAt(dir / "config.json"), "etc/ferry.json");
  EXPECT_EQ(listDir(dir / "etc"), std::vector<std::string>{"ferry.json"});
}

// The service user's config.json leads through a link to a folder: root
// runs -k in w, where config.json -> ../shared/conf.json, and shared is a
// link to real, where the service user keeps conf.json. The service user's
// own links, and the system's, may lead to the folder; a third user's may
// not, as that user could turn it anywhere.
constexpr uid_t kServiceUser = 65534;

struct FolderLinkCase {
  const char* name;
  uid_t owner;  // of shared
  bool updated;
};

void PrintTo(const FolderLinkCase& c, std::ostream* os) { *os << c.name; }

class FolderLink : public ::testing::TestWithParam<FolderLinkCase> {
 protected:
  TempDir dir;
  std::string kept;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
    for (const char* folder : {"w", "real"}) {
      ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    }
    kept = dir / "real/conf.json";
    writeConfig(dir / "real", "http://127.0.0.1:9/files", "old-key");
    ASSERT_EQ(::rename((dir / "real/config.json").c_str(), kept.c_str()), 0);
    ASSERT_EQ(::chown(kept.c_str(), kServiceUser, kServiceUser), 0);
    ASSERT_EQ(::symlink("../shared/conf.json", (dir / "w/config.json").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "w/config.json").c_str(), kServiceUser, kServiceUser), 0);
    ASSERT_EQ(::symlink("real", (dir / "shared").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "shared").c_str(), GetParam().owner, GetParam().owner), 0);
  }
};

TEST_P(FolderLink, ItsOwnerDecidesWhetherTheFileBehindIsWritten) {
  const std::string before = readFile(kept);
  RunResult r = runFerry({"-k", "new-key"}, dir / "w");
  if (GetParam().updated) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(readFile(kept).find("\"apiKey\": \"new-key\""), std::string::npos) << readFile(kept);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Failed to update config: config.json is a symbolic link through a link "
                         "of another owner"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(kept), before);
  }
  EXPECT_EQ(listDir(dir / "real"), std::vector<std::string>{"conf.json"});
}

INSTANTIATE_TEST_SUITE_P(Owners, FolderLink,
                         ::testing::Values(FolderLinkCase{"service_user", kServiceUser, true},
                                           FolderLinkCase{"root", 0, true},
                                           FolderLinkCase{"third_user", 65533, false}),
                         ParamName());

// -k - on a terminal ---------------------------------------------------------------

// ferry -k - on a new pseudo-terminal that is its controlling terminal. The
// test keeps the terminal's own end open, to look at its mode throughout.
struct PromptRun {
  int master = -1;
  int terminal = -1;
  pid_t pid = -1;

  explicit PromptRun(const std::string& dir) {
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return;
    const char* argv[] = {FERRY_BINARY, "-k", "-", nullptr};
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::ioctl(terminal, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(FERRY_BINARY, const_cast<char* const*>(argv));
      ::_exit(127);
    }
  }
  ~PromptRun() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
    if (terminal >= 0) ::close(terminal);
  }
  bool echoes() const {
    termios mode{};
    return ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  int wait() {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    pid = -1;
    return wstatus;
  }
  // What ferry wrote to the terminal; it has ended, so all of it is there.
  std::string output() const {
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
};

TEST_F(Key, TypedOnATerminalItIsNotEchoedAndEchoComesBack) {
  PromptRun prompt(dir.path());
  ASSERT_GT(prompt.pid, 0);
  ASSERT_TRUE(prompt.echoes());
  ASSERT_TRUE(waitUntil([&] { return !prompt.echoes(); })) << "echo was never turned off";
  const std::string typed = "s3c ret\n";
  ASSERT_EQ(::write(prompt.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const int wstatus = prompt.wait();
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_TRUE(prompt.echoes());
  const std::string shown = prompt.output();
  EXPECT_EQ(shown.find("s3c"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nAPI key updated successfully."), std::string::npos) << shown;
  EXPECT_NE(config().find("\"apiKey\": \"s3c ret\""), std::string::npos) << config();
}

class StopAtPrompt : public Key, public ::testing::WithParamInterface<int> {};

TEST_P(StopAtPrompt, EndsTheRunAndEchoComesBack) {
  const std::string before = config();
  PromptRun prompt(dir.path());
  ASSERT_GT(prompt.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return !prompt.echoes(); })) << "echo was never turned off";
  const std::string typed = "s3c";  // half a key, no Enter
  ASSERT_EQ(::write(prompt.master, typed.data(), typed.size()), 3);
  ::kill(prompt.pid, GetParam());
  const int wstatus = prompt.wait();
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited with " << WEXITSTATUS(wstatus);
  EXPECT_EQ(WTERMSIG(wstatus), GetParam());
  EXPECT_TRUE(prompt.echoes());
  EXPECT_EQ(config(), before);
  EXPECT_EQ(prompt.output().find("s3c"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAtPrompt, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// -k - typed at an interactive dash, a shell that leaves the terminal's mode
// to the job it stops: Ctrl-Z at the prompt, then fg.
class JobShell {
 public:
  explicit JobShell(const std::string& dir) {
    if (::openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
    shell_ = ::fork();
    if (shell_ == 0) {
      ::setsid();
      ::ioctl(terminal_, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(terminal_, fd);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      const char* env[] = {"PATH=/usr/bin:/bin", "PS1=$ ", nullptr};
      ::execle(kDash, "dash", "-i", nullptr, env);
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~JobShell() {
    if (job_ > 0) ::kill(job_, SIGKILL);
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (terminal_ >= 0) ::close(terminal_);
  }
  JobShell(const JobShell&) = delete;
  JobShell& operator=(const JobShell&) = delete;

  static constexpr const char* kDash = "/usr/bin/dash";

  bool started() const { return shell_ > 0; }
  void type(const std::string& text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool echoes() const {
    termios mode{};
    return ::tcgetattr(terminal_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  // The job in the terminal's foreground, once the shell has given it
  // there; -1 while the shell itself has it.
  pid_t foregroundJob() {
    const pid_t group = ::tcgetpgrp(master_);
    if (group <= 0 || group == shell_) return -1;
    job_ = group;
    return job_;
  }
  // The job's state letter in /proc (T: stopped); '?' once it is gone.
  char jobState() const {
    const std::string stat = readFile("/proc/" + std::to_string(job_) + "/stat");
    const size_t end = stat.rfind(") ");
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
  }
  // What the shell and its jobs wrote so far.
  const std::string& output() {
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) output_.append(buf, n);
    return output_;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  std::string output_;
};

TEST_F(Key, CtrlZAtThePromptGivesEchoBackWhileStoppedAndTakesItAwayAfterFg) {
  if (!exists(JobShell::kDash)) GTEST_SKIP() << "no dash";
  JobShell shell(dir.path());
  ASSERT_TRUE(shell.started());
  shell.type(std::string(FERRY_BINARY) + " -k -\n");
  ASSERT_TRUE(waitUntil([&] { return shell.foregroundJob() > 0 && !shell.echoes(); }))
      << "echo was never turned off at the prompt: " << shell.output();
  shell.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(waitUntil([&] { return shell.jobState() == 'T'; })) << shell.output();
  EXPECT_TRUE(shell.echoes()) << "echo stays off while ferry is stopped";
  shell.type("fg\n");
  ASSERT_TRUE(waitUntil([&] { return shell.jobState() != 'T'; })) << shell.output();
  EXPECT_TRUE(waitUntil([&] { return !shell.echoes(); })) << "echo is on at the prompt after fg";
  shell.type("s3c ret\n");
  ASSERT_TRUE(waitUntil([&] {
    const char state = shell.jobState();
    return state == '?' || state == 'Z';
  })) << shell.output();
  EXPECT_TRUE(shell.echoes());
  EXPECT_NE(config().find("\"apiKey\": \"s3c ret\""), std::string::npos) << config();
  EXPECT_EQ(shell.output().find("s3c"), std::string::npos) << shell.output();
}

}  // namespace
