// "-u" against a server on 127.0.0.1: what reaches the server, what moves to
// the sent folder and what stays in the outbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

const std::regex kSentName(
    R"((.+)\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

struct Upload : ::testing::Test {
  TempDir dir;
  std::string failWith;               // a status line to answer uploads with, if set
  std::function<void()> beforeReply;  // acts while the server holds the upload
  RawServer server{[this](const RawRequest&) {
    if (beforeReply) beforeReply();
    return failWith.empty() ? answer("200 OK") : answer(failWith, "no");
  }};
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  std::string log() { return todaysLog(dir / "logs"); }
  // The original names in the sent folder, UUID suffixes checked and removed.
  std::vector<std::string> sentNames() {
    std::vector<std::string> names;
    for (const std::string& n : listDir(dir / "sent")) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(n, m, kSentName)) << n;
      names.push_back(m[1]);
    }
    return names;
  }
  // The upload bodies the server got, in order.
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const RawRequest& req : server.requests()) out.push_back(req.body);
    return out;
  }
};

TEST_F(Upload, SendsEveryFileInByteOrderAndMovesIt) {
  writeFile(dir / "outbox/a.txt", "lower");
  writeFile(dir / "outbox/B.txt", "upper");
  writeFile(dir / "outbox/.hidden", "");
  writeFile(dir / "outbox/sub/inner.txt", "stays");
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, R"({"name":".hidden","content":""})");
  EXPECT_EQ(reqs[1].body, R"({"name":"B.txt","content":"dXBwZXI="})");
  EXPECT_EQ(reqs[2].body, R"({"name":"a.txt","content":"bG93ZXI="})");
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/files");
    EXPECT_EQ(req.connection, 1);  // one connection for the whole run
  }
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"sub"});
  EXPECT_EQ(readFile(dir / "outbox/sub/inner.txt"), "stays");
  EXPECT_EQ(sentNames(), (std::vector<std::string>{".hidden", "B.txt", "a.txt"}));
  EXPECT_EQ(r.out.substr(r.out.find("Uploading")),
            "Uploading outbox/.hidden\nUploading outbox/B.txt\nUploading outbox/a.txt\n"
            "Upload finished.\n");
}

TEST_F(Upload, NameIsEscapedInTheRecord) {
  writeFile(dir / "outbox/a&<b>\".txt", "x");
  runFerry({"-u"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"name":"a\u0026\u003cb\u003e\".txt","content":"eA=="})");
}

TEST_F(Upload, EmptyOutboxOnlyFinishes) {
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(r.out.substr(r.out.find("Upload")), "Upload finished.\n");
}

TEST_F(Upload, RefusedUploadStaysInTheOutbox) {
  failWith = "500 Internal Server Error";
  writeFile(dir / "outbox/a.txt", "x");
  runFerry({"-u"}, dir.path());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(listDir(dir / "sent").empty());
  EXPECT_NE(
      log().find("[ERROR] Failed to upload a.txt: upload failed: 500 Internal Server Error\n"),
      std::string::npos);
  EXPECT_NE(log().find("[INFO] Upload finished."), std::string::npos);
}

// The file changes while the server holds its upload. A producer's mv: the
// version that was sent moves to the sent folder, the new one stays and
// goes with the next run. A writer that had the file open rewrites it in
// place, same size: the server got the old bytes, so the file must not
// count as sent; with a newer file under the name meanwhile, the rewritten
// one waits as a claim and goes first in the next run.
struct ChangeWhileSent {
  const char* name;
  bool rewrittenInPlace;
  bool newerArrives;
  std::vector<std::string> received;  // the bodies the server gets over both runs
};

void PrintTo(const ChangeWhileSent& c, std::ostream* out) { *out << c.name; }

class UploadChanged : public Upload, public ::testing::WithParamInterface<ChangeWhileSent> {};

const std::string kOrder1 = R"({"name":"orders.csv","content":"T1JERVIgMDAwMQ=="})";
const std::string kOrder2 = R"({"name":"orders.csv","content":"T1JERVIgMDAwMg=="})";
const std::string kOrder3 = R"({"name":"orders.csv","content":"T1JERVIgMDAwMw=="})";

TEST_P(UploadChanged, OnlyWhatTheServerGotCountsAsSent) {
  const ChangeWhileSent& c = GetParam();
  writeFile(dir / "outbox/orders.csv", "ORDER 0001");
  const int writer =
      c.rewrittenInPlace ? ::open((dir / "outbox/orders.csv").c_str(), O_WRONLY) : -1;
  if (c.rewrittenInPlace) {
    ASSERT_GE(writer, 0);
  }
  beforeReply = [&] {
    if (c.rewrittenInPlace) {
      // Some kernels keep file times to the tick: a change within the tick
      // of the claim would not show in them.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(::pwrite(writer, "ORDER 0002", 10, 0), 10);
    }
    if (c.newerArrives) {
      writeFile(dir / "c.new", "ORDER 0003");
      ::rename((dir / "c.new").c_str(), (dir / "outbox/orders.csv").c_str());
    }
  };
  // A writer that has the file open keeps it from being claimed where a
  // read lease tells of it; this is the case where none can be had.
  std::vector<std::string> env = preloading(LEASE_REFUSER);
  env.push_back("LEASE_REFUSAL=" + std::to_string(ENOSYS));
  runFerry({"-u"}, dir.path(), env);
  if (writer >= 0) ::close(writer);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, kOrder1);
  const std::vector<std::string> left = listDir(dir / "outbox");
  if (c.rewrittenInPlace) {
    EXPECT_TRUE(listDir(dir / "sent").empty());
    EXPECT_NE(log().find("[ERROR] Failed to upload orders.csv: outbox/orders.csv changed while it "
                         "was sent; it stays for the next run\n"),
              std::string::npos)
        << log();
  } else {
    ASSERT_EQ(sentNames(), std::vector<std::string>{"orders.csv"});
    EXPECT_EQ(readFile(dir / ("sent/" + listDir(dir / "sent")[0])), "ORDER 0001");
    EXPECT_EQ(log().find("[ERROR]"), std::string::npos) << log();
  }
  if (c.rewrittenInPlace && c.newerArrives) {
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".ferry-claim-", 0), 0u) << left[0];
    EXPECT_EQ(left[1], "orders.csv");
  } else {
    EXPECT_EQ(left, std::vector<std::string>{"orders.csv"});
  }
  EXPECT_EQ(readFile(dir / "outbox/orders.csv"), c.newerArrives ? "ORDER 0003" : "ORDER 0002");

  beforeReply = nullptr;
  runFerry({"-u"}, dir.path());
  EXPECT_EQ(bodies(), c.received);
  const size_t sent = c.received.size() - (c.rewrittenInPlace ? 1 : 0);
  EXPECT_EQ(sentNames(), std::vector<std::string>(sent, "orders.csv"));
  EXPECT_TRUE(listDir(dir / "outbox").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Upload, UploadChanged,
    ::testing::Values(ChangeWhileSent{"ReplacedByMove", false, true, {kOrder1, kOrder3}},
                      ChangeWhileSent{"RewrittenInPlace", true, false, {kOrder1, kOrder2}},
                      ChangeWhileSent{"RewrittenInPlaceWhileANewerArrives",
                                      true,
                                      true,
                                      {kOrder1, kOrder2, kOrder3}}),
    ParamName());

// What a killed run leaves: the file under its claim name, alone or beside
// a newer file of the same name. The next run sends each under its own name,
// the older first, and leaves nothing of the claim.
TEST_F(Upload, ClaimLeftByAKilledRunIsSentUnderItsName) {
  writeFile(dir / "outbox/.ferry-claim-0123456789abcdef-alone.txt", "alone");
  writeFile(dir / "outbox/.ferry-claim-fedcba9876543210-both.txt", "older");
  writeFile(dir / "outbox/both.txt", "newer");
  writeFile(dir / "outbox/.ferry-claim-not-a-claim", "plain");
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(bodies(), (std::vector<std::string>{
                          R"({"name":"both.txt","content":"b2xkZXI="})",
                          R"({"name":".ferry-claim-not-a-claim","content":"cGxhaW4="})",
                          R"({"name":"alone.txt","content":"YWxvbmU="})",
                          R"({"name":"both.txt","content":"bmV3ZXI="})",
                      }))
      << r.out;
  EXPECT_TRUE(listDir(dir / "outbox").empty());
  EXPECT_EQ(sentNames(), (std::vector<std::string>{".ferry-claim-not-a-claim", "alone.txt",
                                                   "both.txt", "both.txt"}));
}

// Names travel as JSON text: bytes that are not UTF-8 would arrive as
// replacement characters, and Latin-1 "Müller" and "Möller" as one name.
TEST_F(Upload, NameThatIsNotUtf8IsRefusedBeforeAnyRequest) {
  const std::string mueller = "M\xfcller.csv", moeller = "M\xf6ller.csv";
  writeFile(dir / ("outbox/" + mueller), "1");
  writeFile(dir / ("outbox/" + moeller), "2");
  writeFile(dir / "outbox/M\xc3\xbcller.csv", "3");
  runFerry({"-u"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "{\"name\":\"M\xc3\xbcller.csv\",\"content\":\"Mw==\"}");
  EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{moeller, mueller}));
  // The log shows the stray bytes escaped, so that it stays valid UTF-8.
  for (const std::string shown : {"M\\xfcller.csv", "M\\xf6ller.csv"}) {
    EXPECT_NE(log().find("[ERROR] Failed to upload " + shown + ": name is not valid UTF-8\n"),
              std::string::npos)
        << log();
  }
}

// NAME.UUID must fit the sent folder's name limit, or the file would be
// delivered on every run and never moved.
TEST_F(Upload, NameTooLongForTheSentFolderIsNotSent) {
  const std::string longName(219, 'n');  // 219 + 37 = 256 bytes in the sent folder
  const std::string fits(218, 'f');
  writeFile(dir / ("outbox/" + longName), "x");
  writeFile(dir / ("outbox/" + fits), "y");
  runFerry({"-u"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{longName});
  EXPECT_EQ(sentNames(), std::vector<std::string>{fits});
  // Shown as its first 200 bytes and its length.
  EXPECT_NE(log().find("[ERROR] Failed to upload " + std::string(200, 'n') + "... (219 bytes)" +
                       ": the name in the sent folder would be 256 bytes long, over its limit "
                       "of 255; nothing sent\n"),
            std::string::npos);
}

// A file that could not be moved after sending would be sent again by
// every run.
TEST_F(Upload, MissingSentFolderSendsNothing) {
  ::rmdir((dir / "sent").c_str());
  writeFile(dir / "outbox/a.txt", "x");
  writeFile(dir / "outbox/b.txt", "y");
  runFerry({"-u"}, dir.path());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_FALSE(exists(dir / "sent"));
  for (const std::string name : {"a.txt", "b.txt"}) {
    EXPECT_NE(
        log().find("[ERROR] Failed to upload " + name + ": open sent: No such file or directory\n"),
        std::string::npos);
  }
}

TEST_F(Upload, EmptySentMovesIntoTheWorkingFolder) {
  writeConfig(dir.path(), server.url() + "/files", "k", "inbox", "outbox", "");
  writeFile(dir / "outbox/a.txt", "x");
  runFerry({"-u"}, dir.path());
  int moved = 0;
  for (const std::string& n : listDir(dir.path())) moved += n.rfind("a.txt.", 0) == 0;
  EXPECT_EQ(moved, 1);
}

// An outbox that config.json does not name is named by its key.
TEST_F(Upload, OutboxThatCannotBeListedFailsTheAction) {
  const std::pair<std::string, std::string> cases[] = {
      {"missing", "open missing: No such file or directory"},
      {"", "outbox is missing in config.json"},
  };
  for (const auto& [outbox, error] : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-u"}, std::vector<std::string>{"-n", "-u"}}) {
      TempDir work;
      writeConfig(work.path(), server.url() + "/files", "k", "inbox", outbox);
      RunResult r = runFerry(args, work.path());
      EXPECT_EQ(r.status, 0);
      const std::string log = todaysLog(work / "logs");
      EXPECT_NE(log.find("[ERROR] Upload error: " + error + "\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("Upload finished."), std::string::npos);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Upload, LinksAreNotFollowedWhenListing) {
  writeFile(dir / "target.txt", "via link");
  ::mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(::symlink("../target.txt", (dir / "outbox/file-link").c_str()), 0);
  ASSERT_EQ(::symlink("../folder", (dir / "outbox/folder-link").c_str()), 0);
  runFerry({"-u"}, dir.path());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"name":"file-link","content":"dmlhIGxpbms="})");
  EXPECT_EQ(readFile(dir / "target.txt"), "via link");  // the link moved, not its target
  EXPECT_EQ(sentNames(), std::vector<std::string>{"file-link"});
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"folder-link"});
  EXPECT_NE(log().find("Failed to upload folder-link: read outbox/folder-link: Is a directory"),
            std::string::npos);
}

// A named pipe would block a reader forever; it fails as not a file.
TEST_F(Upload, PipeIsReportedAndTheRestGoes) {
  ASSERT_EQ(::mkfifo((dir / "outbox/a.pipe").c_str(), 0644), 0);
  writeFile(dir / "outbox/b.txt", "y");
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(log().find("Failed to upload a.pipe: read outbox/a.pipe: not a regular file"),
            std::string::npos);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.pipe"});
}

// A producer sends through a link only what it owns itself: a link to a
// file of another owner (a root-only file, the settings) is refused and
// stays, and nothing of the target is sent.
TEST_F(Upload, LinkIsFollowedOnlyToAFileOfTheLinksOwner) {
  writeFile(dir / "own.txt", "own");
  writeFile(dir / "secret.txt", "secret");
  ::chmod((dir / "secret.txt").c_str(), 0600);
  ASSERT_EQ(::symlink("../own.txt", (dir / "outbox/a-own").c_str()), 0);
  std::vector<std::string> refused = {"b-secret", "c-config"};
  if (::geteuid() == 0) {
    ASSERT_EQ(::symlink("../secret.txt", (dir / "outbox/b-secret").c_str()), 0);
    ASSERT_EQ(::symlink("../config.json", (dir / "outbox/c-config").c_str()), 0);
    for (const std::string& link : refused) {
      ASSERT_EQ(::lchown((dir / ("outbox/" + link)).c_str(), 65534, 65534), 0);
    }
  } else {
    refused = {"b-passwd"};  // a file of root's
    ASSERT_EQ(::symlink("/etc/passwd", (dir / "outbox/b-passwd").c_str()), 0);
  }
  runFerry({"-u"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"name":"a-own","content":"b3du"})");
  EXPECT_EQ(sentNames(), std::vector<std::string>{"a-own"});
  EXPECT_EQ(listDir(dir / "outbox"), refused);
  for (const std::string& link : refused) {
    EXPECT_NE(log().find("[ERROR] Failed to upload " + link + ": outbox/" + link +
                         " is a symbolic link to a file of another owner; not sent\n"),
              std::string::npos)
        << log();
  }
}

// FIFOs and devices are refused by their type alone: opening a FIFO can
// wait for a writer, opening a device can act. The test watches the node
// for any open.
struct SpecialFile {
  const char* name;
  mode_t type;
  bool throughLink;
};

void PrintTo(const SpecialFile& f, std::ostream* out) { *out << f.name; }

class UploadSpecialFile : public Upload, public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(UploadSpecialFile, IsNeverOpened) {
  const SpecialFile& p = GetParam();
  const std::string node = p.throughLink ? dir / "node" : dir / "outbox/node";
  if (::mknod(node.c_str(), p.type | 0644, p.type == S_IFCHR ? ::makedev(1, 3) : 0) != 0) {
    GTEST_SKIP() << "cannot make the node here: " << std::strerror(errno);
  }
  if (p.throughLink) {
    ASSERT_EQ(::symlink("../node", (dir / "outbox/node").c_str()), 0);
  }
  writeFile(dir / "outbox/z.txt", "z");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "ferry opened the node";
  ::close(watch);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(log().find("[ERROR] Failed to upload node: read outbox/node: not a regular file\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"node"});
}

INSTANTIATE_TEST_SUITE_P(Upload, UploadSpecialFile,
                         ::testing::Values(SpecialFile{"Fifo", S_IFIFO, false},
                                           SpecialFile{"FifoThroughLink", S_IFIFO, true},
                                           SpecialFile{"Device", S_IFCHR, false},
                                           SpecialFile{"DeviceThroughLink", S_IFCHR, true}),
                         ParamName());

// Sending from the sent folder would send every file again in every run,
// under ever longer names; the upload fails as a whole and sends nothing.
// A claim a killed run left goes back under its name first, so the outbox
// is as its producers left it.
TEST_F(Upload, SentFolderThatIsTheOutboxSendsNothing) {
  ASSERT_EQ(::symlink("outbox", (dir / "outbox-link").c_str()), 0);
  for (const std::string sent : {"outbox", "./outbox/", "outbox-link"}) {
    SCOPED_TRACE(sent);
    writeConfig(dir.path(), server.url() + "/files", "k", "inbox", "outbox", sent);
    writeFile(dir / "outbox/a.txt", "x");
    writeFile(dir / "outbox/.ferry-claim-0123456789abcdef-b.txt", "y");
    RunResult r = runFerry({"-u"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Upload error: the sent folder is the outbox\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Upload finished."), std::string::npos);
    EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile(dir / "outbox/b.txt"), "y");
    ::unlink((dir / "outbox/b.txt").c_str());
  }
  EXPECT_TRUE(server.requests().empty());
}

// A folder that cannot take the claim or the move would see every file
// delivered on every run and never moved: the upload fails as a whole
// before any request. A read-only mount holds for root too.
struct UnwritableFolder {
  const char* name;
  const char* folder;
  const char* error;
};

void PrintTo(const UnwritableFolder& c, std::ostream* os) { *os << c.name; }

class UploadUnwritable : public Upload, public ::testing::WithParamInterface<UnwritableFolder> {};

TEST_P(UploadUnwritable, SendsNothing) {
  writeFile(dir / "outbox/a.txt", "x");
  writeFile(dir / "outbox/b.txt", "y");
  ReadOnlyMount readOnly(dir / GetParam().folder);
  if (!readOnly.error().empty()) GTEST_SKIP() << readOnly.error();
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_NE(log().find(std::string("[ERROR] Upload error: ") + GetParam().error +
                       ": Read-only file system; 2 files left for the next run\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("Uploading"), std::string::npos) << log();
  EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Upload, UploadUnwritable,
    ::testing::Values(
        UnwritableFolder{"ReadOnlySent", "sent", "cannot move files into the sent folder sent"},
        UnwritableFolder{"ReadOnlyOutbox", "outbox", "cannot claim files in the outbox outbox"}),
    ParamName());

// Permission, not only the mount: a sent folder of root's that the run's
// user may not write. As root the test runs ferry as nobody, and the error
// says whose the folder is.
TEST_F(Upload, SentFolderTheUserMayNotWriteSendsNothing) {
  writeFile(dir / "outbox/a.txt", "x");
  std::vector<std::string> command = {FERRY_BINARY, "-u"};
  std::string owner;
  if (::geteuid() == 0) {
    const passwd* entry = ::getpwuid(65534);
    const std::string user = entry != nullptr ? entry->pw_name : "65534";
    owner = " (sent belongs to root, not to " + user + ": chown " + user + " sent, or let " + user +
            " write in it)";
    if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
    const uid_t nobody = 65534;
    for (const std::string& path :
         {dir.path(), dir / "config.json", dir / "outbox", dir / "outbox/a.txt"}) {
      ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    }
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    ASSERT_EQ(::chmod((dir / "sent").c_str(), 0555), 0);
  }
  RunResult r = run(command.front(), {command.begin() + 1, command.end()}, dir.path());
  ::chmod((dir / "sent").c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_NE(r.out.find("Upload error: cannot move files into the sent folder sent: Permission "
                       "denied" +
                       owner + "; 1 file left for the next run\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

// ferry's own files never leave through the outbox, whatever the owners:
// a link or a hard link to config.json, the status file or the day's log
// is refused by identity and stays where it is.
TEST_F(Upload, OwnFilesAreNeverSent) {
  writeFile(dir / "status.json", "{}");
  runFerry({"-u"}, dir.path());  // makes the day's log
  std::string day;
  for (const std::string& n : listDir(dir / "logs")) day = n;
  ASSERT_FALSE(day.empty());
  const struct {
    const char* entry;
    std::string target;
    bool hardLink;
    std::string what;
  } cases[] = {
      {"config-link", "../config.json", false, "ferry's own file config.json"},
      {"config-hard", dir / "config.json", true, "ferry's own file config.json"},
      {"log-link", "../logs/" + day, false, "a file in the log folder logs"},
      {"log-hard", dir / ("logs/" + day), true, "a file in the log folder logs"},
      {"status-link", "../status.json", false, "ferry's own file status.json"},
  };
  std::vector<std::string> entries = {"z-plain.txt"};
  for (const auto& c : cases) {
    const std::string path = dir / (std::string("outbox/") + c.entry);
    ASSERT_EQ(c.hardLink ? ::link(c.target.c_str(), path.c_str())
                         : ::symlink(c.target.c_str(), path.c_str()),
              0)
        << c.entry;
    entries.push_back(c.entry);
  }
  std::sort(entries.begin(), entries.end());
  writeFile(dir / "outbox/z-plain.txt", "x");
  RunResult r = runFerry({"-u", "--status-file", "status.json"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"z-plain.txt","content":"eA=="})"});
  entries.erase(std::find(entries.begin(), entries.end(), "z-plain.txt"));
  EXPECT_EQ(listDir(dir / "outbox"), entries);
  for (const auto& c : cases) {
    EXPECT_NE(log().find(std::string("[ERROR] Failed to upload ") + c.entry + ": outbox/" +
                         c.entry + " is " + c.what + "; not sent\n"),
              std::string::npos)
        << c.entry << "\n"
        << log();
  }
}

// A file another process holds locked (a producer still writing it, or a
// second working folder's run sending it) is not claimed in this run: said
// once, not a failure, and the other files go. A claim that a living
// process holds locked is that run's, never a leftover.
TEST_F(Upload, LockedFilesAndLiveClaimsAreLeftAlone) {
  writeFile(dir / "outbox/a.txt", "a");
  writeFile(dir / "outbox/b.txt", "b");
  const std::string claim = ".ferry-claim-0123456789abcdef-c.txt";
  writeFile(dir / ("outbox/" + claim), "c");
  std::vector<int> held;
  for (const std::string name : {"a.txt", claim.c_str()}) {
    int fd = ::open((dir / ("outbox/" + name)).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  RunResult r = runFerry({"-u", "--fail"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"b.txt","content":"Yg=="})"});
  EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{claim, "a.txt"}));
  const std::string said =
      "[INFO] outbox/a.txt is locked by another process; it waits for the next run\n";
  const size_t at = log().find(said);
  EXPECT_NE(at, std::string::npos) << log();
  EXPECT_EQ(log().find(said, at + 1), std::string::npos) << log();
  for (int fd : held) ::close(fd);
  // Once let go, both go.
  runFerry({"-u"}, dir.path());
  EXPECT_TRUE(listDir(dir / "outbox").empty());
  EXPECT_EQ(sentNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// Where locks work otherwise than on the local disk. On NFS an exclusive
// lock needs the file open for writing: a living run's claim is still
// found locked there, never taken for a leftover and sent again. Where the
// file system refuses locks outright, files go unlocked instead of failing.
struct LockRefusal {
  const char* name;
  const char* refusal;  // FLOCK_REFUSAL for the preloaded refuser
};

void PrintTo(const LockRefusal& c, std::ostream* os) { *os << c.name; }

class UploadWhereLocksDiffer : public Upload, public ::testing::WithParamInterface<LockRefusal> {};

TEST_P(UploadWhereLocksDiffer, LiveClaimsStayTheirsAndOtherFilesGo) {
  const LockRefusal& c = GetParam();
  writeFile(dir / "outbox/a.txt", "a");
  std::vector<std::string> env = preloading(FLOCK_REFUSER);
  env.push_back(std::string("FLOCK_REFUSAL=") + c.refusal);
  const bool nfs = std::strcmp(c.refusal, "nfs") == 0;
  const std::string claim = ".ferry-claim-0123456789abcdef-c.txt";
  int holder = -1;
  if (nfs) {
    writeFile(dir / ("outbox/" + claim), "c");
    holder = ::open((dir / ("outbox/" + claim)).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }
  RunResult r = runFerry({"-u", "--fail"}, dir.path(), env);
  if (holder >= 0) ::close(holder);
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"a.txt","content":"YQ=="})"});
  EXPECT_EQ(listDir(dir / "outbox"),
            nfs ? std::vector<std::string>{claim} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Refusals, UploadWhereLocksDiffer,
                         ::testing::Values(LockRefusal{"Nfs", "nfs"},
                                           LockRefusal{"NotSupported", "95"},
                                           LockRefusal{"NoSystemCall", "38"},
                                           LockRefusal{"Invalid", "22"}),
                         ParamName());

// What a killed run can leave besides a plain claim. A claim that is a
// link to nothing goes back under its name and is refused with its reason,
// not left for ever. A put-back by link (where the outbox's file system
// cannot rename without replacing) killed between its two steps leaves the
// claim and the name as one file: it is sent once.
TEST_F(Upload, OddLeftoverClaimsAreSettled) {
  const std::string dangling = ".ferry-claim-0123456789abcdef-gone.txt";
  ASSERT_EQ(::symlink("missing", (dir / ("outbox/" + dangling)).c_str()), 0);
  writeFile(dir / "outbox/half.txt", "half");
  const std::string half = ".ferry-claim-fedcba9876543210-half.txt";
  ASSERT_EQ(::link((dir / "outbox/half.txt").c_str(), (dir / ("outbox/" + half)).c_str()), 0);
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"half.txt","content":"aGFsZg=="})"})
      << r.out;
  EXPECT_EQ(sentNames(), std::vector<std::string>{"half.txt"});
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"gone.txt"});
  EXPECT_NE(log().find("[ERROR] Failed to upload gone.txt: stat outbox/gone.txt: No such file or "
                       "directory\n"),
            std::string::npos)
      << log();
}

}  // namespace

// A server that stores an upload and closes the connection without an
// answer. On a reused connection libcurl would send the request again on a
// new one at once, and the server would get the file twice in one run; nor
// does --retry send an upload that went out. The file fails as unanswered,
// the files after it go on, and the next run sends it again.
TEST(UploadUnanswered, AFileThatWentOutWholeIsSentOncePerRun) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "with --retry 2" : "without --retry");
    TempDir work;
    const std::string stored = R"({"name":"b.txt","content":"Yg=="})";
    RawServer server([&](const RawRequest& req) {
      return req.body == stored ? std::string() : answer("200 OK");
    });
    writeConfig(work.path(), server.url() + "/files");
    ::mkdir((work / "sent").c_str(), 0755);
    writeFile(work / "outbox/a.txt", "a");
    writeFile(work / "outbox/b.txt", "b");
    writeFile(work / "outbox/c.txt", "c");
    auto timesStored = [&] {
      const std::vector<RawRequest> requests = server.requests();
      return std::count_if(requests.begin(), requests.end(),
                           [&](const RawRequest& req) { return req.body == stored; });
    };
    std::vector<std::string> args = {"-u"};
    if (retry) args.insert(args.end(), {"--retry", "2"});
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunResult r = runFerry(args, work.path());
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(timesStored(), run);
      EXPECT_EQ(listDir(work / "outbox"), std::vector<std::string>{"b.txt"});
    }
    const std::vector<RawRequest> requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, stored);
    EXPECT_EQ(requests[1].connection, requests[0].connection);  // b.txt went on a's connection
    EXPECT_EQ(listDir(work / "sent").size(), 2u);               // a.txt and c.txt
    const std::string log = todaysLog(work / "logs");
    // The second run sends b.txt first, on a new connection.
    const std::string failure =
        "[ERROR] Failed to upload b.txt: Server returned nothing (no headers, no data): ";
    int failures = 0;
    for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) {
      ++failures;
    }
    EXPECT_EQ(failures, 2) << log;
    EXPECT_NE(log.find(failure + "the connection closed after the whole body went out\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Trying "), std::string::npos) << log;
  }
}
