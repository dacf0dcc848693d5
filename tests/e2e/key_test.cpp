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
                      RefusedKeyCase{"cut_character", "s3cret\xe2\x82", "the key is not valid UTF-8"}),
    ParamName());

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
  RunResult r = BackgroundRun(FERRY_BINARY, {"-k", "-"}, dir.path(), {}, {io / "in", "", ""}).wait();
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

TEST_F(Key, AnInterruptAtThePromptEndsTheRunAndEchoComesBack) {
  const std::string before = config();
  PromptRun prompt(dir.path());
  ASSERT_GT(prompt.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return !prompt.echoes(); })) << "echo was never turned off";
  const std::string typed = "s3c";  // half a key, no Enter
  ASSERT_EQ(::write(prompt.master, typed.data(), typed.size()), 3);
  ::kill(prompt.pid, SIGINT);
  const int wstatus = prompt.wait();
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited with " << WEXITSTATUS(wstatus);
  EXPECT_EQ(WTERMSIG(wstatus), SIGINT);
  EXPECT_TRUE(prompt.echoes());
  EXPECT_EQ(config(), before);
  EXPECT_EQ(prompt.output().find("s3c"), std::string::npos);
}

}  // namespace
