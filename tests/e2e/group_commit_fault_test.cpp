// --group-commit against the bundled exchange server, with a preloaded
// library that notes the system calls by which each download is written,
// flushed, named and committed, and that raises a signal just before one
// of them or makes one fail: ferry killed (SIGKILL) or stopped (SIGTERM)
// before each call of one group, the order of those calls over several
// groups beside the order without the option, the folders made for a
// group's files durable before any DELETE without a flush of their own,
// and a group's flushes failing or refused. The fault bench watches the inbox and the server
// throughout: no file gone from the server that the inbox does not hold
// whole, no listed name holding part of a file, no temporary left behind,
// and a run without the fault finishes what the faulty one left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "fault_bench.h"
#include "param_name.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr size_t kNone = std::string::npos;

// One line of the trace.
struct Call {
  std::string call;  // "syncfs", "GET", ..., or "signal"
  unsigned long long inode = 0;
  std::string path;  // below the work folder when in it; a request's target
  bool failed = false;
};

std::string shown(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& c : calls) {
    text += "\n  " + c.call + (c.failed ? " failed" : "") +
            (c.inode != 0 ? " @" + std::to_string(c.inode) : "") + " " + c.path;
  }
  return text;
}

bool isFlush(const Call& c) {
  return c.call == "fsync" || c.call == "fdatasync" || c.call == "syncfs";
}
bool isLink(const Call& c) { return c.call == "linkat" || c.call == "renameat"; }

// The first call at or after `from` for which pred holds; kNone if none.
template <typename Pred>
size_t findCall(const std::vector<Call>& calls, Pred pred, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i)
    if (pred(calls[i])) return i;
  return kNone;
}

size_t findRequest(const std::vector<Call>& calls, const std::string& method,
                   const std::string& name) {
  return findCall(calls,
                  [&](const Call& c) { return c.call == method && c.path == "/files/" + name; });
}

// The ferry temporaries anywhere in the inbox, by path below it.
std::vector<std::string> temporariesIn(const std::string& inbox) {
  static const std::regex kTemporary(R"(\.ferry-[0-9a-f]{16}\.tmp)");
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(inbox, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (std::regex_match(it->path().filename().string(), kTemporary))
      found.push_back(fs::relative(it->path(), inbox).string());
  }
  return found;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

uint64_t seed() { return (uint64_t{std::random_device{}()} << 32) | std::random_device{}(); }

// A bench of its own for each test, a folder beside it for the trace, the
// ledger and the status file, and the library preloaded into the runs
// that want it. After the test, whatever it did, the bench's checks.
class GroupCommitFault : public ::testing::Test {
 protected:
  FaultBench bench{seed()};
  TempDir scratch;

  void TearDown() override {
    bench.settle();
    const FaultCounts& c = bench.counts();
    EXPECT_EQ(c.losses, 0);
    EXPECT_EQ(c.unfinished, 0);
    EXPECT_EQ(c.leftovers, 0);
    EXPECT_EQ(c.corrupted, 0);
    EXPECT_EQ(c.partial, 0);
    EXPECT_EQ(c.deletedEarly, 0);
    EXPECT_EQ(c.failedRuns, 0);
    if (!bench.problems().empty()) ADD_FAILURE() << bench.problems() << bench.summary();
  }

  std::string tracePath() const { return scratch / "trace"; }

  // The settings that preload the library, tracing; `more` chooses a fault.
  std::vector<std::string> injecting(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = preloading(CALL_INJECTOR);
    env.push_back("FERRY_TEST_TRACE=" + tracePath());
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  std::vector<Call> trace() const {
    const std::string prefix = fs::canonical(bench.work()).string() + "/";
    std::vector<Call> calls;
    std::istringstream in(exists(tracePath()) ? readFile(tracePath()) : "");
    for (std::string line; std::getline(in, line);) {
      Call c;
      const size_t space = line.find(' ');
      c.call = line.substr(0, space);
      std::string rest = space == kNone ? "" : line.substr(space + 1);
      if (c.call != "GET" && c.call != "DELETE" && c.call != "signal") {
        if (rest.rfind("failed ", 0) == 0) {
          c.failed = true;
          rest = rest.substr(7);
        }
        const size_t end = rest.find(' ');
        if (rest.rfind('@', 0) == 0) c.inode = std::stoull(rest.substr(1, end - 1));
        rest = end == kNone ? "" : rest.substr(end + 1);
        if (rest.rfind(prefix, 0) == 0) rest = rest.substr(prefix.size());
      }
      c.path = rest;
      calls.push_back(c);
    }
    return calls;
  }

  std::string log() const { return todaysLog(bench.work() + "/logs"); }

  // What the server holds under name, as it will be served.
  Fingerprint served(const std::string& name) const {
    return fingerprint(readFile(bench.outgoing() + "/" + name));
  }
  bool onServer(const std::string& name) const { return exists(bench.outgoing() + "/" + name); }

  // "" when the inbox has no such file; else "new", "old" or "other".
  std::string inboxHolds(const std::string& name, const Fingerprint& fresh,
                         const Fingerprint& old = {}) const {
    Fingerprint print;
    if (!fingerprintFile(bench.inbox() + "/" + name, &print, nullptr)) return "";
    if (print == fresh) return "new";
    return print == old ? "old" : "other";
  }

  // count files on the server, named PREFIXa.dat, PREFIXb.dat and so on.
  std::vector<std::string> putFiles(int count, const std::string& prefix) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(prefix + static_cast<char>('a' + i) + ".dat");
      bench.putOnServer(names.back(), 1000 + 700 * i);
    }
    return names;
  }
};

// One listed file's calls, as indexes into the trace.
struct Trail {
  size_t get = kNone;     // the request that fetched it
  size_t write = kNone;   // its content's first write
  size_t named = kNone;   // the call that gave it its name
  size_t commit = kNone;  // its DELETE
  unsigned long long inode = 0;
  std::vector<size_t> links;    // every linkat or renameat of its content
  std::vector<size_t> flushes;  // every flush of its content on its own
};

Trail trailOf(const std::vector<Call>& calls, const std::string& name) {
  Trail t;
  t.get = findRequest(calls, "GET", name);
  if (t.get == kNone) return t;
  t.write = findCall(
      calls, [](const Call& c) { return c.call == "write"; }, t.get);
  if (t.write == kNone) return t;
  t.inode = calls[t.write].inode;
  for (size_t i = t.write; i < calls.size(); ++i) {
    if (calls[i].inode != t.inode) continue;
    // A file dropped unnamed gives its inode up to the next one.
    if (i > t.write && calls[i].call == "write") break;
    if (isLink(calls[i])) t.links.push_back(i);
    if (isLink(calls[i]) && calls[i].path == "inbox/" + name) t.named = i;
    if (isFlush(calls[i])) t.flushes.push_back(i);
  }
  t.commit = findRequest(calls, "DELETE", name);
  return t;
}

// ---------------------------------------------------------------------------
// One group, call by call.

// The group: a.dat new, b.dat over the version the inbox holds (linked
// under a temporary name, then renamed over it), sub/deep/c.dat in two
// folders the group makes, which its syncfs makes durable with the
// contents; with a ledger, synced once before the commits.
struct GroupCall {
  const char* name;  // what the call does
  const char* call;  // as the trace notes it
  const char* path;  // what its path (below the work folder) or target matches
  // How many of the group's files came whole before it: a stop before the
  // call keeps them, and the file in transit goes.
  int whole;
};

const GroupCall kOneGroup[] = {
    {"TheList", "GET", "/files", 0},
    {"FetchingA", "GET", "/files/a\\.dat", 0},
    {"WritingA", "write", "inbox/[^/]+", 0},
    {"FetchingB", "GET", "/files/b\\.dat", 1},
    {"WritingB", "write", "inbox/[^/]+", 1},
    {"FetchingC", "GET", "/files/sub/deep/c\\.dat", 2},
    {"MakingSub", "mkdirat", "inbox/sub", 2},
    {"MakingDeep", "mkdirat", "inbox/sub/deep", 2},
    {"WritingC", "write", "inbox/sub/deep/[^/]+", 2},
    {"FlushingTheFileSystem", "syncfs", "inbox", 3},
    {"LinkingA", "linkat", "inbox/a\\.dat", 3},
    {"LinkingBUnderATemporaryName", "linkat", "inbox/\\.ferry-[0-9a-f]{16}\\.tmp", 3},
    {"RenamingBOverItsOldVersion", "renameat", "inbox/b\\.dat", 3},
    {"LinkingC", "linkat", "inbox/sub/deep/c\\.dat", 3},
    {"FlushingTheNamesOfBothFolders", "syncfs", "inbox", 3},
    {"SyncingTheLedger", "fdatasync", ".*/ledger\\.jsonl", 3},
    {"SyncingTheLedgersFolder", "fsync", "/.+", 3},  // once a run, for its name
    {"CommittingA", "DELETE", "/files/a\\.dat", 3},
    {"CommittingB", "DELETE", "/files/b\\.dat", 3},
    {"CommittingC", "DELETE", "/files/sub/deep/c\\.dat", 3},
};
constexpr size_t kOneGroupCalls = sizeof kOneGroup / sizeof kOneGroup[0];
const char* const kGroupFiles[] = {"a.dat", "b.dat", "sub/deep/c.dat"};

bool matches(const Call& c, const GroupCall& expected) {
  return c.call == expected.call && !c.failed &&
         std::regex_match(c.path, std::regex(expected.path));
}

// How the library names the call: its kind, and which of that kind it is.
std::string killPoint(size_t row) {
  int nth = 0;
  for (size_t i = 0; i <= row; ++i) nth += std::string(kOneGroup[i].call) == kOneGroup[row].call;
  return std::string(kOneGroup[row].call) + ":" + std::to_string(nth);
}

class GroupCommitOneGroup : public GroupCommitFault {
 protected:
  std::map<std::string, Fingerprint> fresh;  // what the server holds of each file
  Fingerprint oldB;                          // what the inbox holds under b.dat before

  std::vector<std::string> args() const {
    return {"-d", "--group-commit=3", "--ledger", scratch / "ledger.jsonl"};
  }

  // b.dat's first version fetched by a run of its own, then the group's
  // three files put on the server.
  void prepare() {
    bench.putOnServer("b.dat", 4000);
    oldB = served("b.dat");
    bench.runToCompletion(args());
    ASSERT_EQ(inboxHolds("b.dat", oldB), "new");
    bench.putOnServer("a.dat", 3000);
    bench.putOnServer("b.dat", 5000);
    bench.putOnServer("sub/deep/c.dat", 2000);
    for (const char* name : kGroupFiles) fresh[name] = served(name);
  }
};

// Where the kill cases stand: the calls they are named after, in this
// order, with nothing of a group after them.
TEST_F(GroupCommitOneGroup, MakesTheseCallsInThisOrder) {
  prepare();
  FerryRun run = bench.start(args(), injecting());
  ASSERT_EQ(run.wait(60).status, 0) << run.output();
  const std::vector<Call> calls = trace();
  ASSERT_GE(calls.size(), kOneGroupCalls) << shown(calls);
  for (size_t i = 0; i < kOneGroupCalls; ++i) {
    EXPECT_TRUE(matches(calls[i], kOneGroup[i]))
        << "call " << i << " is not " << kOneGroup[i].name << ":" << shown(calls);
  }
  // Then only the ledger's record of the run.
  for (size_t i = kOneGroupCalls; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].call == "fdatasync") << "after the group:" << shown(calls);
  }
  for (const char* name : kGroupFiles) EXPECT_EQ(inboxHolds(name, fresh[name]), "new") << name;
}

struct KillCase {
  std::string name;
  int signal;
  size_t row;  // in kOneGroup
};

std::vector<KillCase> killCases() {
  std::vector<KillCase> cases;
  for (const auto& [how, signal] : {std::pair{"Killed", SIGKILL}, std::pair{"Stopped", SIGTERM}}) {
    for (size_t row = 0; row < kOneGroupCalls; ++row)
      cases.push_back({std::string(how) + "Before" + kOneGroup[row].name, signal, row});
  }
  return cases;
}

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class GroupCommitKilled : public GroupCommitOneGroup,
                          public ::testing::WithParamInterface<KillCase> {};

// A kill leaves each file of the group under its name once its link came,
// and the server holds every file until its DELETE went out. A stop
// abandons only the file in transit: the files that came whole before it
// are saved and committed within its grace. Either way the next run brings
// the rest.
TEST_P(GroupCommitKilled, LosesNothingAndTheNextRunFinishes) {
  const KillCase& k = GetParam();
  const GroupCall& at = kOneGroup[k.row];
  prepare();
  FerryRun run =
      bench.start(args(), injecting({"FERRY_TEST_KILL_AT=" + killPoint(k.row),
                                     "FERRY_TEST_KILL_SIGNAL=" + std::to_string(k.signal)}));
  const RunResult& result = run.wait(60);
  const std::vector<Call> calls = trace();
  const size_t signalled = findCall(calls, [](const Call& c) { return c.call == "signal"; });
  ASSERT_EQ(signalled, k.row) << "the signal did not come before " << at.name << ":"
                              << shown(calls);
  for (size_t i = 0; i < signalled; ++i)
    ASSERT_TRUE(matches(calls[i], kOneGroup[i])) << "call " << i << shown(calls);
  EXPECT_EQ(result.signal, k.signal) << "status " << result.status << "\n" << result.out;
  const std::vector<Call> before(calls.begin(), calls.begin() + static_cast<long>(signalled));
  const std::vector<Call> after(calls.begin() + static_cast<long>(signalled) + 1, calls.end());

  for (int i = 0; i < 3; ++i) {
    const char* name = kGroupFiles[i];
    SCOPED_TRACE(name);
    const bool linked = k.signal == SIGKILL
                            ? findCall(before,
                                       [&](const Call& c) {
                                         return isLink(c) && c.path == "inbox/" + std::string(name);
                                       }) != kNone
                            : i < at.whole;
    const std::string unsaved = std::string(name) == "b.dat" ? "old" : "";
    EXPECT_EQ(inboxHolds(name, fresh[name], oldB), linked ? "new" : unsaved) << shown(calls);
    // The server acts on a DELETE before it answers, and ferry sends the
    // next request only after the answer.
    if (findRequest(before, "DELETE", name) != kNone) {
      EXPECT_FALSE(onServer(name));
    }
    if (findRequest(calls, "DELETE", name) == kNone) {
      EXPECT_TRUE(onServer(name));
    }
    // Stopped, every file it saved is committed in the same run.
    if (k.signal == SIGTERM) {
      EXPECT_EQ(onServer(name), !linked) << shown(calls);
    }
  }

  const std::vector<std::string> temporaries = temporariesIn(bench.inbox());
  if (k.signal == SIGKILL) {
    // Only between the temporary link and the rename over b.dat is one
    // visible; the next run removes it.
    const bool midway = std::string(at.call) == "renameat";
    EXPECT_EQ(temporaries.size(), midway ? 1u : 0u) << shown(calls);
  } else {
    EXPECT_TRUE(temporaries.empty()) << temporaries[0];
    EXPECT_NE(log().find("[ERROR] Stopped by SIGTERM\n"), std::string::npos) << log();
    // No fetch after the stop but the one it came just before.
    const size_t firstAfter = std::string(at.call) == "GET" ? 1 : 0;
    EXPECT_EQ(findCall(
                  after, [](const Call& c) { return c.call == "GET"; }, firstAfter),
              kNone)
        << shown(calls);
    // Nor a name for a file that did not come whole.
    for (int i = at.whole; i < 3; ++i) {
      EXPECT_EQ(findCall(after,
                         [&](const Call& c) {
                           return isLink(c) && c.path == "inbox/" + std::string(kGroupFiles[i]);
                         }),
                kNone)
          << kGroupFiles[i] << " named after the stop:" << shown(calls);
    }
  }

  EXPECT_EQ(bench.runToCompletion(args()), 1);
  EXPECT_TRUE(temporariesIn(bench.inbox()).empty());
  for (const char* name : kGroupFiles) EXPECT_EQ(inboxHolds(name, fresh[name]), "new") << name;
}

INSTANTIATE_TEST_SUITE_P(GroupCommit, GroupCommitKilled, ::testing::ValuesIn(killCases()),
                         ParamName());

// ---------------------------------------------------------------------------
// The order over several groups, and without the option.

// Seven files in groups of three (3, 3, 1): each group's contents flushed
// by one syncfs before any of its names, its folder synced after its last
// name and before its first DELETE, two flushes a group. The same run
// without the option flushes twice a file: its content, then its folder.
TEST_F(GroupCommitFault, EachGroupIsFlushedBeforeItsNamesAndNamedBeforeItsCommits) {
  // An inbox made by the run would add the sync of its parent to the first
  // group's flushes.
  fs::create_directories(bench.inbox());
  const std::vector<std::string> grouped = putFiles(7, "g-");
  FerryRun run = bench.start({"-d", "--group-commit=3"}, injecting());
  ASSERT_EQ(run.wait(60).status, 0) << run.output();
  const std::vector<Call> calls = trace();

  std::vector<size_t> syncfs;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].call == "syncfs") syncfs.push_back(i);
  std::map<size_t, std::vector<std::string>> groups;  // by the group's syncfs
  std::map<std::string, Trail> trails;
  for (const std::string& name : grouped) {
    const Trail t = trailOf(calls, name);
    ASSERT_NE(t.write, kNone) << name << shown(calls);
    const auto flush = std::upper_bound(syncfs.begin(), syncfs.end(), t.write);
    ASSERT_NE(flush, syncfs.end()) << name << " in no group:" << shown(calls);
    groups[*flush].push_back(name);
    trails[name] = t;
  }
  std::vector<size_t> sizes;
  for (const auto& [flush, names] : groups) sizes.push_back(names.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1})) << shown(calls);

  int groupedFlushes = 0;
  for (const auto& [flush, names] : groups) {
    SCOPED_TRACE("the group of " + names.front());
    size_t lastLink = 0, firstCommit = kNone, firstGet = kNone, lastCommit = 0;
    for (const std::string& name : names) {
      const Trail& t = trails[name];
      ASSERT_NE(t.named, kNone) << name << shown(calls);
      ASSERT_NE(t.commit, kNone) << name << shown(calls);
      for (size_t link : t.links) EXPECT_GT(link, flush) << name << " named before the flush";
      EXPECT_TRUE(t.flushes.empty()) << name << " flushed on its own";
      EXPECT_GT(t.commit, t.named) << name << " committed before it had its name";
      lastLink = std::max(lastLink, t.links.back());
      firstCommit = std::min(firstCommit, t.commit);
      firstGet = std::min(firstGet, t.get);
      lastCommit = std::max(lastCommit, t.commit);
    }
    const size_t folderSync = findCall(
        calls, [](const Call& c) { return c.call == "fsync" && c.path == "inbox"; }, lastLink);
    EXPECT_LT(folderSync, firstCommit) << "committed before the folder was synced" << shown(calls);
    int flushes = 0;
    for (size_t i = firstGet; i <= lastCommit; ++i) flushes += isFlush(calls[i]);
    EXPECT_LE(flushes, 2) << shown(calls);
    groupedFlushes += flushes;
  }

  // The same run, new names, without the option.
  ::unlink(tracePath().c_str());
  const std::vector<std::string> single = putFiles(7, "s-");
  FerryRun plain = bench.start({"-d"}, injecting());
  ASSERT_EQ(plain.wait(60).status, 0) << plain.output();
  const std::vector<Call> each = trace();
  EXPECT_EQ(findCall(each, [](const Call& c) { return c.call == "syncfs"; }), kNone) << shown(each);
  int singleFlushes = 0;
  for (const std::string& name : single) {
    SCOPED_TRACE(name);
    const Trail t = trailOf(each, name);
    ASSERT_NE(t.named, kNone) << shown(each);
    ASSERT_NE(t.commit, kNone) << shown(each);
    ASSERT_EQ(t.flushes.size(), 1u) << shown(each);
    EXPECT_LT(t.flushes[0], t.named);
    const size_t folderSync = findCall(
        each, [](const Call& c) { return c.call == "fsync" && c.path == "inbox"; }, t.named);
    EXPECT_LT(folderSync, t.commit) << shown(each);
    int flushes = 0;
    for (size_t i = t.get; i <= t.commit; ++i) flushes += isFlush(each[i]);
    EXPECT_EQ(flushes, 2) << shown(each);
    singleFlushes += flushes;
  }
  EXPECT_EQ(singleFlushes, 14);
  EXPECT_EQ(groupedFlushes, 6);
}

// ---------------------------------------------------------------------------
// Folders made for a group's files.

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Before the DELETE of name, a flush after each call that changed what it
// needs: its content, its name in its folder, and each folder on its path
// that the run made, in its parent. A syncfs covers them all (one file
// system here); an fsync or fdatasync only what it was called on.
void expectDurableBeforeItsDelete(const std::vector<Call>& calls, const std::string& name) {
  SCOPED_TRACE(name);
  const Trail t = trailOf(calls, name);
  ASSERT_NE(t.named, kNone) << shown(calls);
  ASSERT_NE(t.commit, kNone) << shown(calls);
  auto flushedAfter = [&](size_t from, const std::function<bool(const Call&)>& covers) {
    for (size_t i = from + 1; i < t.commit; ++i) {
      const Call& c = calls[i];
      if (isFlush(c) && !c.failed && (c.call == "syncfs" || covers(c))) return true;
    }
    return false;
  };
  EXPECT_TRUE(flushedAfter(t.write, [&](const Call& c) { return c.inode == t.inode; }))
      << "content not durable:" << shown(calls);
  const std::string folder = parentOf("inbox/" + name);
  EXPECT_TRUE(flushedAfter(t.named, [&](const Call& c) { return c.path == folder; }))
      << "name not durable:" << shown(calls);
  for (std::string made = folder; made != "inbox"; made = parentOf(made)) {
    const size_t at = findCall(
        calls, [&](const Call& c) { return c.call == "mkdirat" && !c.failed && c.path == made; });
    if (at == kNone) continue;  // there before the run
    EXPECT_TRUE(flushedAfter(at, [&](const Call& c) { return c.path == parentOf(made); }))
        << made << " not durable:" << shown(calls);
  }
}

// The files go into folders the run makes, then, under other names, into
// the same folders once they are there; syncfs refused or not. Both runs
// have every file durable before its DELETE, and each of its folders.
// Where the group's syncfs covers them, a new folder costs no flush of its
// own: the first run makes as many flushes as the second. Where each file
// is flushed on its own, each folder that got a new folder is synced once
// a group.
struct NewFolders {
  std::string name;
  std::vector<std::string> files;  // below the inbox, in list order
  int group;                       // --group-commit's N
  bool refused;                    // syncfs refused by a system-call filter
};

void PrintTo(const NewFolders& n, std::ostream* out) { *out << n.name; }

class GroupCommitNewFolders : public GroupCommitFault,
                              public ::testing::WithParamInterface<NewFolders> {
 protected:
  // A run of the files, their base names after prefix; its calls.
  std::vector<Call> runWith(const std::string& prefix) {
    const NewFolders& p = GetParam();
    ::unlink(tracePath().c_str());
    std::vector<std::string> names;
    for (const std::string& file : p.files) {
      const fs::path path(file);
      names.push_back((path.parent_path() / (prefix + path.filename().string())).string());
      bench.putOnServer(names.back(), 1500);
    }
    FerryRun run = bench.start(
        {"-d", "--group-commit=" + std::to_string(p.group)},
        injecting(p.refused ? std::vector<std::string>{"FERRY_TEST_FAIL=syncfs:*:ENOSYS"}
                            : std::vector<std::string>{}));
    EXPECT_EQ(run.wait(60).status, 0) << run.output();
    const std::vector<Call> calls = trace();
    for (const std::string& name : names) expectDurableBeforeItsDelete(calls, name);
    return calls;
  }
};

int flushesIn(const std::vector<Call>& calls) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), isFlush));
}

int callsOf(const std::vector<Call>& calls, const std::string& call) {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.call == call; }));
}

TEST_P(GroupCommitNewFolders, CostNoFlushOfTheirOwnWhereTheGroupsCoverThem) {
  const NewFolders& p = GetParam();
  // An inbox made by the run would add the sync of its parent.
  fs::create_directories(bench.inbox());
  const std::vector<Call> made = runWith("");
  std::set<std::string> folders;  // on the files' paths
  for (const std::string& file : p.files) {
    for (std::string f = parentOf("inbox/" + file); f != "inbox"; f = parentOf(f))
      folders.insert(f);
  }
  std::set<std::string> madeFolders, parents;
  for (const Call& c : made) {
    if (c.call != "mkdirat") continue;
    madeFolders.insert(c.path);
    parents.insert(parentOf(c.path));
  }
  ASSERT_EQ(madeFolders, folders) << shown(made);

  const std::vector<Call> there = runWith("again-");
  EXPECT_EQ(findCall(there, [](const Call& c) { return c.call == "mkdirat"; }), kNone)
      << shown(there);
  if (!p.refused) {
    EXPECT_EQ(flushesIn(made), flushesIn(there)) << shown(made) << "\nthen:" << shown(there);
    // Nor does any folder fsync take the place of a syncfs.
    EXPECT_EQ(callsOf(made, "fsync"), callsOf(there, "fsync"));
  } else {
    // No folder here gets new folders in two groups.
    EXPECT_EQ(flushesIn(made), flushesIn(there) + static_cast<int>(parents.size()))
        << shown(made) << "\nthen:" << shown(there);
  }
}

INSTANTIATE_TEST_SUITE_P(
    GroupCommit, GroupCommitNewFolders,
    ::testing::Values(
        NewFolders{"OneFolder", {"sub/a.dat", "sub/b.dat", "c.dat"}, 3, false},
        NewFolders{"OneFolderAlone", {"sub/a.dat", "sub/b.dat"}, 2, false},
        NewFolders{"Nested", {"x/y/z/a.dat", "x/b.dat", "x/y/c.dat", "q/r/d.dat"}, 4, false},
        NewFolders{
            "MadeByTheGroupBefore", {"n/a.dat", "n/b.dat", "n/c.dat", "n/m/d.dat"}, 2, false},
        NewFolders{
            "NestedSyncfsRefused", {"x/y/z/a.dat", "x/b.dat", "x/y/c.dat", "q/r/d.dat"}, 4, true},
        NewFolders{"MadeByTheGroupBeforeSyncfsRefused",
                   {"n/a.dat", "n/b.dat", "n/c.dat", "n/m/d.dat"},
                   2,
                   true}),
    ParamName());

// ---------------------------------------------------------------------------
// Flushes that fail.

// The first group's syncfs fails: none of its files takes a name or is
// committed, each fails as a file that could not be written fails, the
// second group is saved, and the next run brings the first.
TEST_F(GroupCommitFault, FailedFileSystemFlushSavesNothingOfItsGroup) {
  const std::vector<std::string> names = putFiles(5, "");
  std::map<std::string, Fingerprint> fresh;
  for (const std::string& name : names) fresh[name] = served(name);
  const std::string status = scratch / "status.prom";
  FerryRun run = bench.start({"-d", "--group-commit=3", "--fail", "--status-file", status},
                             injecting({"FERRY_TEST_FAIL=syncfs:1:EIO"}));
  const RunResult& result = run.wait(60);
  EXPECT_EQ(result.status, 3) << result.out;
  const std::vector<Call> calls = trace();
  const size_t failed = findCall(calls, [](const Call& c) { return c.call == "syncfs"; });
  ASSERT_NE(failed, kNone) << shown(calls);
  ASSERT_TRUE(calls[failed].failed) << shown(calls);
  const std::string logged = log();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    const Trail t = trailOf(calls, name);
    const bool inFailedGroup = i < 3;
    EXPECT_EQ(t.links.empty(), inFailedGroup) << shown(calls);
    EXPECT_EQ(t.commit == kNone, inFailedGroup) << shown(calls);
    EXPECT_EQ(onServer(name), inFailedGroup);
    EXPECT_EQ(inboxHolds(name, fresh[name]), inFailedGroup ? "" : "new");
    const std::string error = ": sync the file system of inbox: Input/output error\n";
    EXPECT_EQ(occurrences(logged, "[ERROR] Failed to write inbox/" + name + error),
              inFailedGroup ? 1 : 0)
        << logged;
    EXPECT_EQ(occurrences(logged, "[ERROR] Failed to download " + name + error),
              inFailedGroup ? 1 : 0);
  }
  EXPECT_TRUE(temporariesIn(bench.inbox()).empty());
  const std::string outcome = readFile(status);
  EXPECT_NE(outcome.find("outcome=\"failed\"} 1\n"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("action=\"download\",result=\"failed\"} 3\n"), std::string::npos)
      << outcome;
  EXPECT_NE(outcome.find("action=\"download\",result=\"ok\"} 2\n"), std::string::npos) << outcome;

  EXPECT_EQ(bench.runToCompletion({"-d", "--group-commit=3"}), 1);
  for (const std::string& name : names) EXPECT_EQ(inboxHolds(name, fresh[name]), "new") << name;
}

// A group whose syncfs fails has the folders it made synced into their
// parents all the same: the next group, or the next run, finds them there
// and takes them as durable.
TEST_F(GroupCommitFault, FoldersOfAFailedGroupAreSyncedIntoTheirParents) {
  fs::create_directories(bench.inbox());
  bench.putOnServer("n/m/a.dat", 2000);
  FerryRun run =
      bench.start({"-d", "--group-commit=1"}, injecting({"FERRY_TEST_FAIL=syncfs:1:EIO"}));
  run.wait(60);
  const std::vector<Call> calls = trace();
  const size_t failed = findCall(calls, [](const Call& c) { return c.call == "syncfs"; });
  ASSERT_NE(failed, kNone) << shown(calls);
  ASSERT_TRUE(calls[failed].failed) << shown(calls);
  std::set<std::string> synced;
  for (size_t i = failed + 1; i < calls.size(); ++i)
    if (calls[i].call == "fsync") synced.insert(calls[i].path);
  EXPECT_EQ(synced, (std::set<std::string>{"inbox", "inbox/n"})) << shown(calls);
  EXPECT_TRUE(onServer("n/m/a.dat"));

  EXPECT_EQ(bench.runToCompletion({"-d", "--group-commit=1"}), 1);
}

// A name whose walk fails below a folder made for it (the next folder's
// name too long) leaves that folder to the names after it: where each file
// is flushed on its own, it is synced into its parent before the DELETE of
// a file saved in it all the same.
TEST_F(GroupCommitFault, FolderMadeForAFailedNameIsDurableBeforeTheNextCommit) {
  fs::create_directories(bench.inbox());
  bench.putOnServer("n/a/x.dat", 1500);
  bench.putOnServer("n/b.dat", 1500);
  FerryRun run = bench.start(
      {"-d", "--group-commit=2"},
      injecting({"FERRY_TEST_FAIL=syncfs:*:ENOSYS", "FERRY_TEST_FAIL_TOO=mkdirat:2:ENAMETOOLONG"}));
  EXPECT_EQ(run.wait(60).status, 0) << run.output();
  const std::vector<Call> calls = trace();
  const size_t failed =
      findCall(calls, [](const Call& c) { return c.call == "mkdirat" && c.failed; });
  ASSERT_NE(failed, kNone) << shown(calls);
  ASSERT_EQ(calls[failed].path, "inbox/n/a") << shown(calls);
  EXPECT_EQ(findRequest(calls, "DELETE", "n/a/x.dat"), kNone) << shown(calls);
  expectDurableBeforeItsDelete(calls, "n/b.dat");

  EXPECT_EQ(bench.runToCompletion({"-d", "--group-commit=2"}), 1);
}

// The group's folders on two file systems, a tmpfs mounted in the inbox:
// a syncfs for each, both before any name; when either fails, nothing of
// the group takes its name, not even the file on the other one.
TEST_F(GroupCommitFault, EachFileSystemIsFlushedBeforeAnyName) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in the inbox needs root";
  const std::string sub = bench.inbox() + "/sub";
  fs::create_directories(sub);
  if (::mount("tmpfs", sub.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs in the inbox: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{sub};

  const std::vector<std::string> names = {"a.dat", "sub/c.dat"};
  for (const std::string& name : names) bench.putOnServer(name, 3000);
  for (const char* failing : {"1", "2"}) {
    SCOPED_TRACE(std::string("syncfs ") + failing + " fails");
    ::unlink(tracePath().c_str());
    FerryRun run =
        bench.start({"-d", "--group-commit=2"},
                    injecting({std::string("FERRY_TEST_FAIL=syncfs:") + failing + ":EIO"}));
    EXPECT_EQ(run.wait(60).status, 0) << run.output();
    const std::vector<Call> calls = trace();
    std::vector<Call> syncfs;
    for (const Call& c : calls)
      if (c.call == "syncfs") syncfs.push_back(c);
    // The first failure ends the group's flush.
    ASSERT_EQ(syncfs.size(), std::stoul(failing)) << shown(calls);
    EXPECT_TRUE(syncfs.back().failed) << shown(calls);
    EXPECT_EQ(findCall(calls, isLink), kNone) << shown(calls);
    for (const std::string& name : names) {
      EXPECT_TRUE(onServer(name)) << name;
      EXPECT_FALSE(exists(bench.inbox() + "/" + name)) << name;
    }
  }

  ::unlink(tracePath().c_str());
  FerryRun run = bench.start({"-d", "--group-commit=2"}, injecting());
  EXPECT_EQ(run.wait(60).status, 0) << run.output();
  const std::vector<Call> calls = trace();
  std::set<std::string> flushed;
  const size_t firstLink = findCall(calls, isLink);
  for (size_t i = 0; i < firstLink && i < calls.size(); ++i)
    if (calls[i].call == "syncfs") flushed.insert(calls[i].path);
  EXPECT_EQ(flushed, (std::set<std::string>{"inbox", "inbox/sub"})) << shown(calls);
  for (const std::string& name : names) EXPECT_FALSE(onServer(name)) << name;
  bench.settle();  // while the tmpfs still holds its file
}

// The flush of a group's names fails: the files keep their names, whole,
// but none of them is committed. With one folder that flush is the
// folder's fsync; with several, a second syncfs.
struct NamesFailure {
  std::string name;
  std::vector<std::string> files;
  std::string failing;  // the call that fails, as the library takes it
  std::string error;    // as the log says it, after the file's name
};

void PrintTo(const NamesFailure& f, std::ostream* out) { *out << f.name; }

class GroupCommitNamesFailure : public GroupCommitFault,
                                public ::testing::WithParamInterface<NamesFailure> {};

TEST_P(GroupCommitNamesFailure, CommitsNoneOfTheFilesItCovered) {
  const NamesFailure& p = GetParam();
  // The folders there already: the group's own flushes are their only ones.
  fs::create_directories(bench.inbox() + "/sub");
  std::map<std::string, Fingerprint> fresh;
  for (const std::string& name : p.files) {
    bench.putOnServer(name, 2500);
    fresh[name] = served(name);
  }
  const std::string inbox = fs::canonical(bench.work()).string() + "/inbox";
  std::string failing = p.failing;
  if (const size_t at = failing.find("INBOX"); at != std::string::npos) {
    failing.replace(at, 5, inbox);
  }
  FerryRun run =
      bench.start({"-d", "--group-commit=3"}, injecting({"FERRY_TEST_FAIL=" + failing + ":EIO"}));
  EXPECT_EQ(run.wait(60).status, 0) << run.output();
  const std::vector<Call> calls = trace();
  const size_t failed = findCall(calls, [](const Call& c) { return c.failed; });
  ASSERT_NE(failed, kNone) << shown(calls);
  const std::string logged = log();
  for (const std::string& name : p.files) {
    SCOPED_TRACE(name);
    const Trail t = trailOf(calls, name);
    ASSERT_NE(t.named, kNone) << shown(calls);
    EXPECT_LT(t.named, failed);
    EXPECT_EQ(t.commit, kNone) << shown(calls);
    EXPECT_TRUE(onServer(name));
    EXPECT_EQ(inboxHolds(name, fresh[name]), "new");
    EXPECT_EQ(occurrences(logged, "[ERROR] Failed to write inbox/" + name + p.error), 1) << logged;
    EXPECT_EQ(occurrences(logged, "[ERROR] Failed to download " + name + p.error), 1) << logged;
  }

  EXPECT_EQ(bench.runToCompletion({"-d", "--group-commit=3"}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    GroupCommit, GroupCommitNamesFailure,
    ::testing::Values(NamesFailure{"OneFolder",
                                   {"a.dat", "b.dat"},
                                   "fsync:INBOX",
                                   ": sync inbox: Input/output error\n"},
                      NamesFailure{"SeveralFolders",
                                   {"a.dat", "b.dat", "sub/c.dat"},
                                   "syncfs:2",
                                   ": sync the file system of inbox: Input/output error\n"}),
    ParamName());

// A system-call filter refuses syncfs: ferry says so once, tries it no
// more, flushes each file on its own before its name, still syncs each
// folder once a group, and saves and commits everything.
struct Refusal {
  std::string name;
  std::string error;  // as the library names it
  std::string text;   // as the log says it
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class GroupCommitRefusedFlush : public GroupCommitFault,
                                public ::testing::WithParamInterface<Refusal> {};

TEST_P(GroupCommitRefusedFlush, FlushesEachFileOnItsOwn) {
  const std::vector<std::string> names = putFiles(7, "");
  FerryRun run = bench.start({"-d", "--group-commit=3"},
                             injecting({"FERRY_TEST_FAIL=syncfs:*:" + GetParam().error}));
  EXPECT_EQ(run.wait(60).status, 0) << run.output();
  const std::vector<Call> calls = trace();
  int syncfs = 0, folderSyncs = 0;
  for (const Call& c : calls) {
    syncfs += c.call == "syncfs";
    folderSyncs += c.call == "fsync" && c.path == "inbox";
  }
  EXPECT_EQ(syncfs, 1) << shown(calls);
  EXPECT_EQ(folderSyncs, 3) << shown(calls);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Trail t = trailOf(calls, name);
    ASSERT_NE(t.named, kNone) << shown(calls);
    ASSERT_EQ(t.flushes.size(), 1u) << shown(calls);
    EXPECT_LT(t.flushes[0], t.named);
    EXPECT_GT(t.commit, t.named);
    EXPECT_FALSE(onServer(name));
  }
  EXPECT_EQ(
      occurrences(log(), "Group commit cannot flush the inbox's file system at once (syncfs: " +
                             GetParam().text + "): each file is flushed on its own\n"),
      1)
      << log();
}

INSTANTIATE_TEST_SUITE_P(GroupCommit, GroupCommitRefusedFlush,
                         ::testing::Values(Refusal{"Enosys", "ENOSYS", "Function not implemented"},
                                           Refusal{"Eperm", "EPERM", "Operation not permitted"}),
                         ParamName());

}  // namespace
