// Runs as root in a service user's working folder, and what the user's own
// runs say of files that root left them. CI runs as root; the user's runs
// go through setpriv, and every test skips without root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "param_name.h"
#include "workspace.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The first uid from 54321 up that has no entry in the user database.
uid_t uidWithoutEntry() {
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

std::string nameOf(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string todaysLogName() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
  return name;
}

void giveTree(const std::string& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

// Every name under root whose owner is not uid.
std::vector<std::string> ownedByOthers(const std::string& root, uid_t uid) {
  std::vector<std::string> others;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != uid) {
      others.push_back(entry.path().string() + " (uid " + std::to_string(st.st_uid) + ")");
    }
  }
  return others;
}

// ferry as the user uid, group gid, with no supplementary groups.
RunResult runAs(uid_t uid, gid_t gid, const std::vector<std::string>& args,
                const std::string& dir) {
  std::vector<std::string> command = {"--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(gid), "--clear-groups",
                                      FERRY_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", command, dir);
}

struct OwnerCase {
  const char* name;
  bool hasEntry;  // in the user database, or a bare number
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class RootRun : public ::testing::TestWithParam<OwnerCase> {
 protected:
  TempDir top;     // the user's: the working folder and the log folder
  TempDir server;  // root's: the exchange server's storage
  uid_t uid = 0;
  gid_t gid = 0;
  std::string work, logDir;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a run as root needs root";
    if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
    uid = kNobody;
    if (!GetParam().hasEntry) uid = uidWithoutEntry();
    if (GetParam().hasEntry && ::getpwuid(uid) == nullptr) GTEST_SKIP() << "no user nobody";
    gid = GetParam().hasEntry ? ::getpwuid(uid)->pw_gid : uid;
    work = top / "work";
    logDir = top / "var/log/ferry";  // missing: the first run makes it
  }
};

// Everything a root run makes, wherever config.json and the options put
// it, is the owner's: the user's next run finds nothing it cannot use.
TEST_P(RootRun, LeavesNothingItsFoldersOwnerCannotUse) {
  ExchangeServer exchange(server / "storage", "k");
  writeConfig(work, exchange.url(), "old", "inbox", "outbox", "sent", logDir);
  for (const char* folder : {"outbox", "sent"}) {
    ASSERT_EQ(::mkdir((work + "/" + folder).c_str(), 0755), 0);
  }
  writeFile(work + "/outbox/first.txt", "1");
  writeFile(exchange.outgoing() + "/reports/first.csv", "a");
  giveTree(top.path(), uid, gid);
  const std::vector<std::string> records = {
      "-u", "-d", "--ledger", logDir + "/ledger.jsonl", "--status-file", work + "/ferry.prom"};

  RunResult r = runFerry({"-k", "k"}, work);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = runFerry(records, work);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string said = "Running as " + nameOf(uid) + " (uid " + std::to_string(uid) + ", gid " +
                           std::to_string(gid) +
                           (GetParam().hasEntry ? "" : ", no supplementary groups") +
                           "), the owner of the working folder, instead of root";
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(said), r.out.rfind(said)) << r.out;
  EXPECT_EQ(readFile(work + "/inbox/reports/first.csv"), "a");
  EXPECT_EQ(ownedByOthers(top.path(), uid), std::vector<std::string>{});

  // The user's own run, with more to do in the folders root's run made.
  const std::string status = readFile(work + "/ferry.prom");
  writeFile(work + "/outbox/second.txt", "2");
  writeFile(exchange.outgoing() + "/reports/second.csv", "b");
  writeFile(exchange.outgoing() + "/second.csv", "c");
  giveTree(work + "/outbox", uid, gid);
  r = runAs(uid, gid, records, work);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(todaysLog(logDir).find("[ERROR]"), std::string::npos) << todaysLog(logDir);
  EXPECT_EQ(listDir(work + "/outbox"), std::vector<std::string>{});
  EXPECT_EQ(listDir(exchange.incoming()), (std::vector<std::string>{"first.txt", "second.txt"}));
  EXPECT_EQ(listDir(exchange.outgoing() + "/reports"), std::vector<std::string>{});
  EXPECT_EQ(readFile(work + "/inbox/reports/second.csv"), "b");
  EXPECT_EQ(readFile(work + "/inbox/second.csv"), "c");
  EXPECT_NE(readFile(work + "/ferry.prom"), status);  // this run's
  EXPECT_EQ(ownedByOthers(top.path(), uid), std::vector<std::string>{});
}

// A root that may not change its ids (a sandbox's bounding set) would make
// root's files again: the run stops before it makes any.
TEST_P(RootRun, ThatCannotBecomeTheOwnerStopsBeforeMakingAnything) {
  writeConfig(work, "http://127.0.0.1:9/files", "k", "inbox", "outbox", "sent", logDir);
  giveTree(top.path(), uid, gid);
  RunResult r = run(
      "/usr/bin/setpriv",
      {"--bounding-set=-setuid,-setgid", FERRY_BINARY, "-d", "--status-file", "ferry.prom"}, work);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Cannot run as " + nameOf(uid) +
                       ", the owner of the working folder, instead of root: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(": Operation not permitted; nothing done.\n"), std::string::npos) << r.err;
  EXPECT_EQ(listDir(work), std::vector<std::string>{"config.json"});
  EXPECT_FALSE(exists(top / "var"));
}

INSTANTIATE_TEST_SUITE_P(Owner, RootRun,
                         ::testing::Values(OwnerCase{"UserWithAnEntry", true},
                                           OwnerCase{"UidWithoutAnEntry", false}),
                         ParamName());

// What a root run of an older ferry left, and the error of the user's run
// that is refused it: the path, its owner and the chown that mends it.
struct LeftCase {
  const char* name;
  const char* path;     // made by root in the user's working folder; "" for the day's log
  bool folder;          // a folder (0755), else a file (0644, config.json 0600)
  const char* refusal;  // the message up to the refused path
  const char* refused;  // that path; "" for the day's log
  int status;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class LeftByRoot : public ::testing::TestWithParam<LeftCase> {
 protected:
  TempDir dir;
  TempDir server;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files of root's need root";
    if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  }
};

TEST_P(LeftByRoot, TheErrorNamesThePathItsOwnerAndTheChown) {
  const LeftCase& c = GetParam();
  const std::string log = "logs/" + todaysLogName();
  const std::string path = *c.path != '\0' ? c.path : log;
  const std::string refused = *c.refused != '\0' ? c.refused : log;
  ExchangeServer exchange(server / "storage", "k");
  writeFile(exchange.outgoing() + "/reports/r.csv", "a");
  writeConfig(dir.path(), exchange.url());
  for (const char* folder : {"outbox", "sent", "logs", "inbox"}) {
    ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
  }
  giveTree(dir.path(), kNobody, kNobody);
  if (!exists(dir / path)) {
    if (c.folder) {
      ASSERT_EQ(::mkdir((dir / path).c_str(), 0755), 0);
    } else {
      writeFile(dir / path, "");
    }
  }
  ASSERT_EQ(::lchown((dir / path).c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((dir / path).c_str(), c.folder                ? 0755
                                          : path == "config.json" ? 0600
                                                                  : 0644),
            0);
  const std::string user = nameOf(kNobody);
  // A path with a blank is quoted for the shell.
  const std::string word = path.find(' ') == std::string::npos ? path : "'" + path + "'";
  const std::string fix = "chown " + user + " " + word;
  const std::string expected = std::string(c.refusal) + " " + refused + ": Permission denied (" +
                               path + " belongs to root, not to " + user + ": " + fix +
                               (c.folder ? ", or let " + user + " write in it)" : ")");
  const std::vector<std::string> args = {"-d", "--ledger", "the ledger.jsonl"};
  RunResult r = runAs(kNobody, kNobody, args, dir.path());
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(expected), std::string::npos) << r.out << r.err;
  EXPECT_EQ(listDir(exchange.outgoing() + "/reports"), std::vector<std::string>{"r.csv"});

  // The fix as the message gives it, run by root, lets the next run through.
  ASSERT_EQ(run("/bin/sh", {"-c", fix}, dir.path()).status, 0);
  r = runAs(kNobody, kNobody, args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir / "inbox/reports/r.csv"), "a") << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Root, LeftByRoot,
    ::testing::Values(LeftCase{"Settings", "config.json", false, "Failed to load settings: open",
                               "config.json", 1},
                      LeftCase{"LogFolder", "logs", true, "Failed to init logger: open", "", 1},
                      LeftCase{"DaysLog", "", false, "Failed to init logger: open", "", 1},
                      LeftCase{"Ledger", "the ledger.jsonl", false, "Cannot open the ledger: open",
                               "the ledger.jsonl", 1},
                      LeftCase{"Inbox", "inbox", true,
                               "Download error: cannot save files in the inbox", "inbox", 0},
                      LeftCase{"InboxFolder", "inbox/reports", true,
                               "Failed to download reports/r.csv: create a temporary file in",
                               "inbox/reports", 0}),
    ParamName());

}  // namespace
