// "-u" while real writer processes have outbox files open: what the server
// gets, what moves to the sent folder and what waits for the next run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

struct Lease : ::testing::Test {
  TempDir dir;
  std::function<void()> beforeReply;  // acts while the server holds the upload
  RawServer server{[this](const RawRequest&) {
    if (beforeReply) beforeReply();
    return answer("200 OK");
  }};
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
    ::mkdir((dir / "links").c_str(), 0755);
  }
  std::string log() { return todaysLog(dir / "logs"); }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const RawRequest& req : server.requests()) out.push_back(req.body);
    return out;
  }
};

const char* const kOpenForWriting =
    "outbox/x is open for writing by another process; it waits for the next run";

// A writer that keeps outbox/x open and adds a piece a second: no run sends
// it before the writer is done, and the first run after sends it whole,
// once.
TEST_F(Lease, AFileBeingWrittenWaitsUntilItsWriterCloses) {
  BackgroundRun writer("/bin/sh",
                       {"-c",
                        "exec 3>>outbox/x; for i in 1 2 3 4 5; do printf 'piece %s\\n' $i >&3; "
                        "sleep 1; done; exec 3>&-; : > done",
                        "sh"},
                       dir.path());
  ASSERT_TRUE(waitUntil([&] { return exists(dir / "outbox/x"); }));
  int runs = 0;
  while (!exists(dir / "done") && runs < 20) {
    RunResult r = runFerry({"-u", "--fail"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << log();
    ++runs;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(writer.wait(30).status, 0);
  EXPECT_GE(runs, 1);
  EXPECT_TRUE(bodies().empty()) << bodies()[0];
  EXPECT_NE(log().find(kOpenForWriting), std::string::npos) << log();
  runFerry({"-u"}, dir.path());
  // base64 of "piece 1\n" ... "piece 5\n"
  EXPECT_EQ(
      bodies(),
      std::vector<std::string>{
          R"({"name":"x","content":"cGllY2UgMQpwaWVjZSAyCnBpZWNlIDMKcGllY2UgNApwaWVjZSA1Cg=="})"});
  EXPECT_TRUE(listDir(dir / "outbox").empty());
}

// A dry run says of a file open for writing what a real run would: it
// waits; the other files would go.
TEST_F(Lease, ADryRunNamesAFileOpenForWritingAsWaiting) {
  writeFile(dir / "outbox/y", "ready");
  const int writer = ::open((dir / "outbox/x").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "half", 4), 4);
  RunResult r = runFerry({"-n", "-u", "--fail"}, dir.path());
  ::close(writer);
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_NE(r.out.find(kOpenForWriting), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Would upload y"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Would upload x"), std::string::npos) << r.out;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox").size(), 2U);
}

// A server that reads an upload's headers and a little of its body, then
// lets act run (a writer, say) before it reads on: what it got in the end,
// and whether that was the whole body.
struct SlowReader {
  int listener = -1;
  int port = 0;
  size_t received = 0;
  size_t length = 0;
  std::thread thread;
  explicit SlowReader(std::function<void()> act) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 64 * 1024;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread = std::thread([this, act = std::move(act)] { serve(act); });
  }
  ~SlowReader() {
    join();
    ::close(listener);
  }
  void join() {
    ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
  }
  void serve(const std::function<void()>& act) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[65536];
    bool acted = false;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      if (length == 0) {
        head.append(buf, static_cast<size_t>(n));
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const size_t at = head.find("ontent-Length: ");
        length = at == std::string::npos ? 1 : std::stoul(head.substr(at + 15));
        received = head.size() - end - 4;
      } else {
        received += static_cast<size_t>(n);
      }
      if (!acted && received > 0) {
        acted = true;
        act();
      }
      if (received >= length) {
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(fd, ok.data(), ok.size());
        break;
      }
    }
    ::close(fd);
  }
};

std::string bigFile() { return "OLD" + std::string(8 * 1024 * 1024, 'a'); }

// A writer opens the claimed file for writing through a hard link of its
// own while the body goes out: the upload ends before the server has it
// whole, the run goes on, and the file is back in the outbox with the
// writer's version, which the next run sends.
TEST_F(Lease, AWriterWhileTheBodyGoesOutEndsItsUpload) {
  writeFile(dir / "outbox/x", bigFile());
  ASSERT_EQ(::link((dir / "outbox/x").c_str(), (dir / "links/x").c_str()), 0);
  RunResult writer;
  size_t received = 0;
  size_t length = 0;
  {
    SlowReader slow([&] { writer = run("/bin/sh", {"-c", "printf NEW 1<> links/x"}, dir.path()); });
    writeConfig(dir.path(), "http://127.0.0.1:" + std::to_string(slow.port) + "/files");
    RunResult r = runFerry({"-u", "--fail"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << log();
    slow.join();
    received = slow.received;
    length = slow.length;
  }
  EXPECT_EQ(writer.status, 0);
  EXPECT_GT(length, 0u);
  EXPECT_LT(received, length);
  EXPECT_NE(log().find("outbox/x was opened for writing by another process while it was sent"),
            std::string::npos)
      << log();
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"x"});
  EXPECT_TRUE(listDir(dir / "sent").empty());
  EXPECT_EQ(readFile(dir / "outbox/x").substr(0, 3), "NEW");
  writeConfig(dir.path(), server.url() + "/files");
  runFerry({"-u"}, dir.path());
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0].substr(0, 27), R"({"name":"x","content":"TkVX)");
  EXPECT_TRUE(listDir(dir / "outbox").empty());
}

// A writer that opens it once the body went out: the server keeps the
// version claimed, a success, and the file stays in the outbox for the
// next run, which sends the writer's version.
TEST_F(Lease, AWriterAfterTheBodyWentOutKeepsTheFileInTheOutbox) {
  writeFile(dir / "outbox/x", "OLD version");
  ASSERT_EQ(::link((dir / "outbox/x").c_str(), (dir / "links/x").c_str()), 0);
  RunResult writer;
  beforeReply = [&] { writer = run("/bin/sh", {"-c", "printf NEW 1<> links/x"}, dir.path()); };
  RunResult r = runFerry({"-u", "--fail", "--ledger", "ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_EQ(writer.status, 0);
  beforeReply = nullptr;
  // base64 of "OLD version"
  EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"x","content":"T0xEIHZlcnNpb24="})"});
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"x"});
  EXPECT_TRUE(listDir(dir / "sent").empty());
  const std::string ledger = readFile(dir / "ledger.jsonl");
  EXPECT_NE(ledger.find(R"("result":"sent")"), std::string::npos) << ledger;
  EXPECT_NE(ledger.find(R"("path":"outbox/x")"), std::string::npos) << ledger;
  EXPECT_NE(log().find("outbox/x was opened for writing by another process after it was sent"),
            std::string::npos)
      << log();
  runFerry({"-u"}, dir.path());
  ASSERT_EQ(bodies().size(), 2u);
  // base64 of "NEW version"
  EXPECT_EQ(bodies()[1], R"({"name":"x","content":"TkVXIHZlcnNpb24="})");
  EXPECT_TRUE(listDir(dir / "outbox").empty());
}

// Without leases (refused as a kernel without them, or with them disabled,
// refuses) a file open for writing is sent as before, and the run says
// once why, naming the fallback.
TEST_F(Lease, WhereNoLeaseCanBeHadTheRunSaysSoOnce) {
  writeFile(dir / "outbox/a", "a");
  writeFile(dir / "outbox/b", "b");
  std::vector<std::string> env = preloading(LEASE_REFUSER);
  env.push_back("LEASE_REFUSAL=" + std::to_string(EINVAL));
  RunResult r = runFerry({"-u", "--fail"}, dir.path(), env);
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_EQ(bodies().size(), 2u);
  const std::string said = "--min-age is the fallback";
  const size_t at = log().find(said);
  EXPECT_NE(at, std::string::npos) << log();
  EXPECT_EQ(log().find(said, at + 1), std::string::npos) << log();
}

// The outbox's file system is looked at once a run, and stands for each
// file on its device only. Here it has no leases the kernel decides
// (ramfs), and a link leads to a file on the disk that a writer holds open:
// that file waits; the outbox's own file goes without a lease.
TEST_F(Lease, ALinkToAnotherFileSystemIsJudgedByItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a ramfs outbox needs root";
  const std::string ram = dir / "ram";
  ASSERT_EQ(::mkdir(ram.c_str(), 0755), 0);
  if (::mount("ramfs", ram.c_str(), "ramfs", 0, "mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a ramfs outbox: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{ram};
  // The sent folder beside the outbox, on the same file system.
  for (const char* folder : {"outbox", "sent"}) {
    ASSERT_EQ(::mkdir((ram + "/" + folder).c_str(), 0755), 0);
    ASSERT_EQ(::rmdir((dir / folder).c_str()), 0);
    ASSERT_EQ(::symlink((std::string("ram/") + folder).c_str(), (dir / folder).c_str()), 0);
  }
  writeFile(dir / "outbox/a", "a");
  writeFile(dir / "links/x", "half");
  ASSERT_EQ(::symlink("../../links/x", (dir / "outbox/x").c_str()), 0);
  BackgroundRun writer("/bin/sh", {"-c", "exec 3>>links/x && : > ready && exec sleep 30", "sh"},
                       dir.path());
  ASSERT_TRUE(waitUntil([&] { return exists(dir / "ready"); }));
  RunResult r = runFerry({"-u", "--fail"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"a","content":"YQ=="})"});
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"x"});
  EXPECT_NE(log().find(kOpenForWriting), std::string::npos) << log();
  EXPECT_NE(log().find("--min-age is the fallback"), std::string::npos) << log();
}

// A producer of another user's writing while ferry runs as a user of its
// own: with CAP_LEASE the file waits; without it the lease is refused, the
// file goes as before and the run names the fallback. A run started as root
// that takes the folder owner's identity keeps CAP_LEASE.
struct OtherUserCase {
  const char* name;
  bool capLease;
  bool asRoot;  // started as root, not through setpriv
};

void PrintTo(const OtherUserCase& c, std::ostream* os) { *os << c.name; }

class OtherUsersWriter : public Lease, public ::testing::WithParamInterface<OtherUserCase> {};

TEST_P(OtherUsersWriter, IsSeenOnlyWithCapLease) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's writer needs root to set up";
  if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  uid_t ferryUser = 54321;
  while (::getpwuid(ferryUser) != nullptr) ++ferryUser;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  writeFile(dir / "outbox/x", "whole");
  for (const char* name : {"", "/outbox", "/sent", "/links", "/config.json"}) {
    ASSERT_EQ(::chown((dir.path() + name).c_str(), ferryUser, ferryUser), 0) << name;
  }
  ASSERT_EQ(::chown((dir / "outbox/x").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod((dir / "outbox/x").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "links").c_str(), 0777), 0);
  const std::string uid = std::to_string(nobody->pw_uid);
  BackgroundRun writer(
      "/usr/bin/setpriv",
      {"--reuid=" + uid, "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "/bin/sh",
       "-c", "exec 3>>outbox/x && : > links/ready && exec sleep 30"},
      dir.path());
  ASSERT_TRUE(waitUntil([&] { return exists(dir / "links/ready"); }));
  std::vector<std::string> command = {"--reuid=" + std::to_string(ferryUser),
                                      "--regid=" + std::to_string(ferryUser), "--clear-groups"};
  if (GetParam().capLease && !GetParam().asRoot) {
    command.insert(command.end(), {"--inh-caps=+lease", "--ambient-caps=+lease"});
  }
  command.insert(command.end(), {FERRY_BINARY, "-u", "--fail"});
  RunResult r = GetParam().asRoot ? runFerry({"-u", "--fail"}, dir.path())
                                  : run("/usr/bin/setpriv", command, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err << log();
  if (GetParam().capLease) {
    EXPECT_TRUE(bodies().empty());
    EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"x"});
    EXPECT_NE(log().find(kOpenForWriting), std::string::npos) << log();
  } else {
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_NE(log().find("lacks CAP_LEASE"), std::string::npos) << log();
    EXPECT_NE(log().find("--min-age is the fallback"), std::string::npos) << log();
  }
}

INSTANTIATE_TEST_SUITE_P(Lease, OtherUsersWriter,
                         ::testing::Values(OtherUserCase{"WithCapLease", true, false},
                                           OtherUserCase{"WithoutCapLease", false, false},
                                           OtherUserCase{"RootTurnedFolderOwner", true, true}),
                         ParamName());

}  // namespace
