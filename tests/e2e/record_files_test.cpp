// The ledger and the status file against a server on 127.0.0.1: the paths
// they may not take, the ledger's name made durable before a DELETE relies
// on it, and a ledger that stays small and readable whatever the server
// lists or a full disk cuts.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "formats/base64.h"
#include "formats/json.h"
#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

using Record = std::map<std::string, std::string>;

// The ledger's lines, each parsed with ferry's own JSON reader; *unreadable
// counts those that are not one JSON object.
std::vector<Record> readLedger(const std::string& path, size_t* unreadable) {
  std::vector<Record> records;
  *unreadable = 0;
  std::istringstream text(exists(path) ? readFile(path) : "");
  for (std::string line; std::getline(text, line);) {
    json::Value value;
    if (!json::parse(line, &value).ok()) {
      ++*unreadable;
      continue;
    }
    Record record;
    for (const json::Member& m : value.members) record[m.key] = m.value.text;
    records.push_back(record);
  }
  return records;
}

// A server that lists `names`, serves each listed file as "content of
// NAME" unless told to refuse it, and drops a file once its DELETE came.
struct RecordFiles : ::testing::Test {
  TempDir dir;
  std::mutex mutex;
  std::vector<std::string> names;
  std::set<std::string> deleted;
  bool refuseFetches = false;
  RawServer server{[this](const RawRequest& req) {
    std::lock_guard<std::mutex> lock(mutex);
    if (req.method == "GET" && req.target == "/files") return answer("200 OK", list());
    if (req.method == "DELETE") {
      deleted.insert(req.target);
      return answer("200 OK");
    }
    if (req.method == "POST") return answer("200 OK");
    if (refuseFetches) return answer("404 Not Found");
    return answer(
        "200 OK",
        std::string("\"").append(base64::encode("content of " + req.target)).append("\""));
  }};
  std::string config;

  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    for (const char* folder : {"outbox", "sent", "inbox", "logs"}) {
      ::mkdir((dir / folder).c_str(), 0755);
    }
    config = readFile(dir / "config.json");
  }
  std::string list() {
    std::string out = "[";
    for (const std::string& name : names) {
      if (deleted.count("/files/" + name) != 0) continue;
      if (out.size() > 1) out += ",";
      out += "\"" + name + "\"";
    }
    return out + "]";
  }
};

// Paths the ledger or the status file may not take --------------------------

struct RefusedCase {
  const char* name;
  std::function<void(const TempDir&)> setUp;
  std::vector<std::string> args;  // after -u -d
  const char* said;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedPath : public RecordFiles, public ::testing::WithParamInterface<RefusedCase> {};

// Each stops at start-up with status 1 and its reason, before any request,
// and leaves config.json and what the path led to as they were; a pipe
// without a reader does not hold the run up.
TEST_P(RefusedPath, StopsAtStartUp) {
  const RefusedCase& c = GetParam();
  writeFile(dir / "outbox/a.txt", "x");
  names = {"b.txt"};
  c.setUp(dir);
  const std::vector<std::string> sent = listDir(dir / "sent");
  std::vector<std::string> args = {"-u", "-d"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = BackgroundRun(FERRY_BINARY, args, dir.path()).wait(30);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string(c.said) + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir / "config.json"), config);
  EXPECT_EQ(listDir(dir / "sent"), sent);
}

void linkTo(const TempDir& dir, const char* target, const char* name) {
  ASSERT_EQ(::symlink(target, (dir / name).c_str()), 0);
}

void hardLink(const TempDir& dir, const char* target, const char* name) {
  ASSERT_EQ(::link((dir / target).c_str(), (dir / name).c_str()), 0);
}

void nothing(const TempDir&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPath,
    ::testing::Values(
        RefusedCase{"LedgerLinkToConfig",
                    [](const TempDir& d) { linkTo(d, "config.json", "l"); },
                    {"--ledger", "l"},
                    "The ledger cannot be l: it leads to config.json, which holds the settings."},
        RefusedCase{"LedgerHardLinkToConfig",
                    [](const TempDir& d) { hardLink(d, "config.json", "l"); },
                    {"--ledger", "l"},
                    "The ledger cannot be l: it is a hard link to config.json, which holds the "
                    "settings."},
        RefusedCase{"LedgerPipeWithoutReader",
                    [](const TempDir& d) { ::mkfifo((d / "l").c_str(), 0644); },
                    {"--ledger", "l"},
                    "The ledger cannot be l: it is a pipe (FIFO), not a regular file."},
        RefusedCase{"LedgerInTheInbox",
                    nothing,
                    {"--ledger", "inbox/l"},
                    "The ledger cannot be inbox/l: it lies in the inbox inbox."},
        RefusedCase{"LedgerLinkIntoTheSentFolder",
                    [](const TempDir& d) {
                      writeFile(d / "sent/l", "");
                      linkTo(d, "sent/l", "l");
                    },
                    {"--ledger", "l"},
                    "The ledger cannot be l: it leads into the sent folder sent."},
        // A link that leads nowhere yet is followed when the ledger is made:
        // what it would make there counts.
        RefusedCase{"LedgerDanglingLinkIntoTheInbox",
                    [](const TempDir& d) { linkTo(d, "inbox/l.jsonl", "l"); },
                    {"--ledger", "l"},
                    "The ledger cannot be l: it leads to inbox/l.jsonl: it lies in the inbox "
                    "inbox."},
        RefusedCase{"LedgerDanglingLinkToTheStatusFile",
                    [](const TempDir& d) { linkTo(d, "s.prom", "l"); },
                    {"--ledger", "l", "--status-file", "s.prom"},
                    "The ledger cannot be l: it leads to the status file s.prom."},
        RefusedCase{"LedgerDanglingLinkToADaysLog",
                    [](const TempDir& d) { linkTo(d, "logs/2031-02-03.log", "l"); },
                    {"--ledger", "l"},
                    "The ledger cannot be l: it leads to logs/2031-02-03.log, a day's log."},
        RefusedCase{"LedgerTheLockFile",
                    nothing,
                    {"--ledger", "ferry.lock"},
                    "The ledger cannot be the lock file ferry.lock."},
        RefusedCase{"LedgerADaysLog",
                    nothing,
                    {"--ledger", "logs/2031-02-03.log"},
                    "The ledger cannot be logs/2031-02-03.log, a day's log."},
        RefusedCase{"LedgerTheFolder",
                    nothing,
                    {"--ledger", "logs"},
                    "The ledger cannot be logs: it is a folder, not a regular file."},
        RefusedCase{"BothOneFile",
                    nothing,
                    {"--ledger", "s.prom", "--status-file", "s.prom"},
                    "The status file cannot be the ledger s.prom."},
        RefusedCase{"StatusFileLinkToConfig",
                    [](const TempDir& d) { linkTo(d, "config.json", "s.prom"); },
                    {"--status-file", "s.prom"},
                    "The status file cannot be s.prom: it leads to config.json, which holds the "
                    "settings."},
        RefusedCase{"StatusFileHardLinkToTheLedger",
                    [](const TempDir& d) {
                      writeFile(d / "l", "");
                      hardLink(d, "l", "s.prom");
                    },
                    {"--ledger", "l", "--status-file", "s.prom"},
                    "The status file cannot be s.prom: it is a hard link to the ledger l."},
        RefusedCase{"StatusFileInTheOutbox",
                    nothing,
                    {"--status-file", "outbox/s.prom"},
                    "The status file cannot be outbox/s.prom: it lies in the outbox outbox."},
        RefusedCase{"StatusFilePipe",
                    [](const TempDir& d) { ::mkfifo((d / "s.prom").c_str(), 0644); },
                    {"--status-file", "s.prom"},
                    "The status file cannot be s.prom: it is a pipe (FIFO), not a regular file."}),
    ParamName());

// /dev/stdout when standard output is a pipe: records written there would
// be lost, and no download could be committed.
TEST_F(RecordFiles, StandardOutputOnAPipeIsRefused) {
  names = {"b.txt"};
  for (const char* option : {"--ledger", "--status-file"}) {
    const std::string script =
        std::string("{ \"$0\" -q -d ") + option + " /dev/stdout; echo \"status $?\" >&2; } | cat";
    RunResult r = run("/bin/sh", {"-c", script, FERRY_BINARY}, dir.path());
    EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << option << r.err;
    EXPECT_NE(
        r.err.find(" cannot be /dev/stdout: it leads to a pipe (FIFO), not a regular file.\n"),
        std::string::npos)
        << r.err;
  }
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir / "config.json"), config);
}

// A refused ledger is a start-up failure that monitoring sees: the status
// file says the run failed.
TEST_F(RecordFiles, RefusedLedgerLeavesAFailedStatus) {
  names = {"b.txt"};
  RunResult r = runFerry({"-d", "--ledger", "inbox/l", "--status-file", "s.prom"}, dir.path());
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(exists(dir / "s.prom"));
  EXPECT_NE(readFile(dir / "s.prom").find("outcome=\"failed\"} 1\n"), std::string::npos)
      << readFile(dir / "s.prom");
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{});
}

// The operator's guide's own layout: the ledger and the status file beside
// the day's logs.
TEST_F(RecordFiles, BesideTheDaysLogsIsFine) {
  names = {"b.txt"};
  RunResult r = runFerry(
      {"-d", "--ledger", "logs/ledger.jsonl", "--status-file", "logs/ferry.prom"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  size_t unreadable = 0;
  const std::vector<Record> records = readLedger(dir / "logs/ledger.jsonl", &unreadable);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("result"), "received");
  EXPECT_EQ(readFile(dir / "inbox/b.txt"), "content of /files/b.txt");
  EXPECT_TRUE(exists(dir / "logs/ferry.prom"));
}

// The ledger's name is durable before the first DELETE -----------------------

// Whether the ledger was created by the run or found, its folder is synced
// once, before the first DELETE leaves.
TEST_F(RecordFiles, LedgerFolderSyncedOnceBeforeTheFirstDelete) {
  ::mkdir((dir / "records").c_str(), 0755);
  const std::string records = std::filesystem::canonical(dir / "records").string();
  struct stat folder {};
  ASSERT_EQ(::stat(records.c_str(), &folder), 0);
  const std::string folderSync =
      std::string("fsync @").append(std::to_string(folder.st_ino)).append(" ").append(records);
  for (const char* run : {"creates the ledger", "finds it"}) {
    names = {"a.txt", "b.txt"};
    deleted.clear();
    const std::string trace = dir / "trace";
    ::unlink(trace.c_str());
    std::vector<std::string> env = preloading(CALL_INJECTOR);
    env.push_back("FERRY_TEST_TRACE=" + trace);
    RunResult r = runFerry({"-d", "--ledger", "records/ledger.jsonl"}, dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream text(readFile(trace));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    size_t firstDelete = lines.size();
    std::vector<size_t> syncs;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("DELETE ", 0) == 0 && firstDelete == lines.size()) firstDelete = i;
      if (lines[i] == folderSync) syncs.push_back(i);
    }
    ASSERT_LT(firstDelete, lines.size()) << run << "\n" << readFile(trace);
    ASSERT_EQ(syncs.size(), 1u) << run << "\n" << readFile(trace);
    EXPECT_LT(syncs[0], firstDelete) << run << "\n" << readFile(trace);
  }
}

// A ledger that stays small and readable -------------------------------------

// A name of `bytes` bytes ending in the number i, cut by "/" into parts a
// file system takes.
std::string longName(size_t i, size_t bytes) {
  std::string name = std::to_string(i) + "-";
  while (name.size() < bytes) name += name.size() % 200 == 199 ? '/' : 'x';
  return name + "-" + std::to_string(i);
}

struct FloodCase {
  const char* name;
  size_t files;
  std::function<std::string(size_t)> nameOf;
  bool fetched;  // whether each is asked for (and refused by the server)
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class LedgerFlood : public RecordFiles, public ::testing::WithParamInterface<FloodCase> {};

// However many listed files fail, the ledger grows by far less than a
// MiB: the first ones on record each, the rest in one record with their
// number and the commonest error; every record parses.
TEST_P(LedgerFlood, StaysSmall) {
  const FloodCase& c = GetParam();
  for (size_t i = 0; i < c.files; ++i) names.push_back(c.nameOf(i));
  refuseFetches = true;
  RunResult r = runFerry({"-q", "-d", "--ledger", "ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(server.countRequests("GET"), c.fetched ? static_cast<int>(c.files) + 1 : 1);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ledger.jsonl").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 256 << 10);
  size_t unreadable = 0;
  const std::vector<Record> records = readLedger(dir / "ledger.jsonl", &unreadable);
  EXPECT_EQ(unreadable, 0u);
  ASSERT_EQ(records.size(), 102u);
  EXPECT_EQ(records[0].at("result"), c.fetched ? "refused" : "failed");
  EXPECT_EQ(records[0].at("nameBytes"), std::to_string(names[0].size()));
  EXPECT_EQ(records[100].at("result"), "unrecorded");
  EXPECT_EQ(records[100].at("files"), std::to_string(c.files - 100));
  EXPECT_NE(records[100].at("error"), "");
  EXPECT_EQ(records[100].at("error").substr(0, 9), records[99].at("error").substr(0, 9));
  EXPECT_EQ(records[101].at("downloadFailed"), std::to_string(c.files));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerFlood,
    ::testing::Values(
        FloodCase{"LongNamesAnswered404", 5000, [](size_t i) { return longName(i, 3000); }, true},
        FloodCase{"NamesFerryRefuses", 60000,
                  [](size_t i) { return std::string("../").append(longName(i, 300)); }, false}),
    ParamName());

// A record that a full disk cut short swallows no other: the next run
// starts on a line of its own, and the operator's guide's check reads past
// the cut.
TEST_F(RecordFiles, CutRecordSwallowsNoOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string records = dir / "records";
  ::mkdir(records.c_str(), 0755);
  if (::mount("tmpfs", records.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{records};
  // The ledger holds one page; a filler takes every other.
  writeFile(records + "/ledger.jsonl",
            "{\"run\":\"before\",\"action\":\"run\",\"result\":\"ok\"}\n");
  {
    FILE* filler = std::fopen((records + "/filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    const std::string page(4096, 'f');
    while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  for (int i = 0; i < 30; ++i)
    names.push_back(std::string("f").append(std::to_string(10 + i)).append(".txt"));
  runFerry({"-q", "-d", "--ledger", "records/ledger.jsonl"}, dir.path());
  const std::string cut = readFile(records + "/ledger.jsonl");
  ASSERT_NE(cut.back(), '\n') << "no record was cut";
  const size_t left = names.size() - deleted.size();
  ASSERT_GT(left, 0u);

  ::unlink((records + "/filler").c_str());
  RunResult r = runFerry({"-q", "-d", "--ledger", "records/ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  size_t unreadable = 0;
  const std::vector<Record> all = readLedger(records + "/ledger.jsonl", &unreadable);
  EXPECT_EQ(unreadable, 1u);
  ASSERT_FALSE(all.empty());
  size_t second = 0;
  for (const Record& record : all) second += record.at("run") == all.back().at("run") ? 1 : 0;
  EXPECT_EQ(second, left + 1);  // each file received, and the run

  // The operator's guide's check, on the file the second run received first.
  const std::string first = names[names.size() - left];
  const std::string check =
      "jq -rR 'fromjson? | select(.result == \"received\" and .name == \"" + first +
      "\") | \"\\(.sha256)  \\(.path)\"' records/ledger.jsonl | tail -n 1 | sha256sum --check";
  RunResult checked = run("/bin/sh", {"-c", check}, dir.path());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "inbox/" + first + ": OK\n");
}

}  // namespace
