// "-d --group-commit" against a server on 127.0.0.1: files saved a group at
// a time, each group's commits only after all of its files are saved, a name
// listed twice, the ledger on disk once per group, a group's time bound, a
// stop that comes while a group waits, a failure that ends the download
// while a group waits, and commits refused within a group.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "formats/base64.h"
#include "param_name.h"
#include "raw_server.h"
#include "scripted_download.h"
#include "workspace.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string fetchAnswer(const std::string& content) {
  return answer("200 OK", std::string("\"").append(base64::encode(content)).append("\""));
}

// The run's output from the first file on.
std::string fromFirstFile(const std::string& out) {
  const size_t at = out.find("Downloading");
  return at == std::string::npos ? out : out.substr(at);
}

struct GroupCommit : ScriptedDownload {
  // Lists the names and serves each with its own content.
  void offer(const std::vector<std::string>& names) {
    std::string json;
    for (const std::string& name : names) {
      if (!json.empty()) json += ", ";
      json.append("\"").append(name).append("\"");
      serve("GET /files/" + name, fetchAnswer("content of " + name));
    }
    list("[" + json + "]");
  }
};

// Groups of three: each group's files are fetched, then saved, then
// committed, and no DELETE of a group leaves before the last of its files is
// saved. --fail knows the option.
TEST_F(GroupCommit, SavesEachGroupWholeBeforeItsCommits) {
  offer({"a", "b", "c", "d/e", "f"});
  RunResult r = runFerry({"-d", "--fail", "--group-commit=3"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fromFirstFile(r.out),
            "Downloading file: a\nDownloading file: b\nDownloading file: c\n"
            "File saved: inbox/a\nFile saved: inbox/b\nFile saved: inbox/c\n"
            "Committing download of file: a\nCommitting download of file: b\n"
            "Committing download of file: c\n"
            "Downloading file: d/e\nDownloading file: f\n"
            "File saved: inbox/d/e\nFile saved: inbox/f\n"
            "Committing download of file: d/e\nCommitting download of file: f\n"
            "Download finished.\n");
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/a", "GET /files/b", "GET /files/c",
                                      "DELETE /files/a", "DELETE /files/b", "DELETE /files/c",
                                      "GET /files/d/e", "GET /files/f", "DELETE /files/d/e",
                                      "DELETE /files/f"}));
  for (const char* name : {"a", "b", "c", "d/e", "f"}) {
    EXPECT_EQ(readFile(dir / ("inbox/" + std::string(name))), "content of " + std::string(name));
  }
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"a", "b", "c", "d", "f"}));
}

// A name listed twice in one group is saved twice, the later fetch last, and
// committed twice; a file already there is replaced, its permissions kept.
TEST_F(GroupCommit, NameListedTwiceEndsWithTheLaterFetch) {
  writeFile(dir / "inbox/a.txt", "old");
  ASSERT_EQ(::chmod((dir / "inbox/a.txt").c_str(), 0600), 0);
  std::atomic<int> fetches{0};
  RawServer twice([&](const RawRequest& req) {
    if (req.target == "/files") return answer("200 OK", R"(["a.txt", "b.txt", "a.txt"])");
    if (req.method == "DELETE") return answer("200 OK");
    if (req.target == "/files/b.txt") return fetchAnswer("bee");
    return fetchAnswer(++fetches == 1 ? "first" : "second");
  });
  writeConfig(dir.path(), twice.url() + "/files");
  RunResult r = runFerry({"-d", "--group-commit"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir / "inbox/a.txt"), "second");
  EXPECT_EQ(readFile(dir / "inbox/b.txt"), "bee");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "inbox/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(twice.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/a.txt", "GET /files/b.txt",
                                      "GET /files/a.txt", "DELETE /files/a.txt",
                                      "DELETE /files/b.txt", "DELETE /files/a.txt"}));
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The records of a group's files are synced once, after the last of them is
// saved and before the group's first DELETE: the system calls show one
// ledger sync per group, each covering every record of its group.
TEST_F(GroupCommit, LedgerIsSyncedOncePerGroupBeforeItsCommits) {
  offer({"a", "b", "c", "d", "e"});
  std::vector<std::string> env = preloading(SYNC_TRACER);
  env.push_back("FERRY_TEST_TRACE=" + (dir / "trace"));
  RunResult r = runFerry({"-d", "--group-commit=3", "--ledger", "ledger.jsonl"}, dir.path(), env);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string ledgerPath = std::filesystem::canonical(dir / "ledger.jsonl").string();
  std::istringstream trace(readFile(dir / "trace"));
  std::vector<std::string> events;  // "sync" for each ledger sync, the DELETEs' targets
  for (std::string line; std::getline(trace, line);) {
    if (line.rfind("fdatasync " + ledgerPath + " ", 0) == 0) events.push_back("sync");
    if (line.rfind("send DELETE ", 0) == 0)
      events.push_back(line.substr(12, line.find(' ', 12) - 12));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"sync", "/files/a", "/files/b", "/files/c", "sync",
                                              "/files/d", "/files/e", "sync"}))
      << readFile(dir / "trace");
  const std::string ledger = readFile(dir / "ledger.jsonl");
  EXPECT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 6) << ledger;
}

// A group is saved once a second has passed since its first file, even when
// it is not full: a slow file does not keep the files before it waiting for
// the rest of a long list. (The short-time build lasts a run second 20 ms;
// the slow answer takes many of them.)
TEST_F(GroupCommit, GroupEndsOneSecondAfterItsFirstFile) {
  RawServer slow([&](const RawRequest& req) {
    if (req.target == "/files") return answer("200 OK", R"(["a", "slow", "c"])");
    if (req.method == "DELETE") return answer("200 OK");
    if (req.target == "/files/slow") std::this_thread::sleep_for(shortRunSeconds(10));
    return fetchAnswer(req.target);
  });
  writeConfig(dir.path(), slow.url() + "/files");
  RunResult r = runShortTimeFerry({"-d", "--group-commit=100"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fromFirstFile(r.out),
            "Downloading file: a\nDownloading file: slow\n"
            "File saved: inbox/a\nFile saved: inbox/slow\n"
            "Committing download of file: a\nCommitting download of file: slow\n"
            "Downloading file: c\nFile saved: inbox/c\nCommitting download of file: c\n"
            "Download finished.\n");
}

// On a file system whose syncfs is not known to reach a disk (ramfs here,
// standing for a FUSE or network file system), each file is flushed on its
// own, said once, and everything is saved and committed.
TEST_F(GroupCommit, FileSystemWithoutAKnownSyncfsFlushesEachFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a ramfs inbox needs root";
  ::mkdir((dir / "inbox").c_str(), 0755);
  if (::mount("ramfs", (dir / "inbox").c_str(), "ramfs", 0, "mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a ramfs inbox: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "inbox"};
  offer({"a", "b", "c", "d"});
  RunResult r = runFerry({"-d", "--group-commit=2"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string notice =
      "Group commit cannot flush the inbox's file system at once (syncfs is not known to reach "
      "the disk of file system type 0x858458f6): each file is flushed on its own\n";
  size_t notices = 0;
  for (size_t at = r.out.find(notice); at != std::string::npos; at = r.out.find(notice, at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 1u) << r.out;
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(server.countRequests("DELETE"), 4);
}

// Each file of a group holds a descriptor until the group is saved: where
// the system allows fewer than the group would need, groups are smaller,
// and no file fails for want of a descriptor.
TEST_F(GroupCommit, GroupsFitTheDescriptorLimit) {
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) names.push_back(std::string("f").append(std::to_string(i)));
  offer(names);
  const std::string command = std::string("ulimit -n 96 && exec ")
                                  .append(FERRY_BINARY)
                                  .append(" -d -q --group-commit=1000");
  RunResult r = run("/bin/sh", {"-c", command}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listDir(dir / "inbox").size(), names.size());
  EXPECT_EQ(server.countRequests("DELETE"), 150);
}

// A stop, by a signal or by --max-time, while a slow endless file comes in
// after three small ones: the three came whole, so they are saved and
// committed within the stop's grace; only the file in transit is
// abandoned, and the next run fetches it alone. No file reaches the inbox
// twice.
struct GroupStop {
  const char* name;
  int signal;  // 0: --max-time
};

void PrintTo(const GroupStop& c, std::ostream* os) { *os << c.name; }

class GroupStopped : public GroupCommit, public ::testing::WithParamInterface<GroupStop> {};

TEST_P(GroupStopped, SavesAndCommitsTheFilesThatCameWhole) {
  std::atomic<bool> hanging{false};
  std::atomic<bool> release{false};
  std::set<std::string> held{"a", "b", "c", "hang"};  // on the server, until committed
  RawServer hold(
      [&](const RawRequest& req, const RawWriter& write) {
        const std::string name = req.target.substr(std::min(req.target.size(), size_t{7}));
        if (req.target == "/files") {
          std::lock_guard<std::mutex> lock(mutex);
          std::string json;
          for (const char* n : {"a", "b", "c", "hang"})
            if (held.count(n) != 0) json += std::string(json.empty() ? "\"" : ", \"") + n + "\"";
          write(answer("200 OK", "[" + json + "]"));
        } else if (req.method == "DELETE") {
          std::lock_guard<std::mutex> lock(mutex);
          held.erase(name);
          write(answer("200 OK"));
        } else if (name == "hang" && !release) {
          write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n\"AAAA");
          hanging = true;
          // Trickles until ferry goes, for a minute at most.
          for (int i = 0; i < 600 && !release && write("AAAA"); ++i) {
            std::this_thread::sleep_for(100ms);
          }
        } else {
          write(fetchAnswer("content of " + name));
        }
      },
      true);
  writeConfig(dir.path(), hold.url() + "/files");
  const int signal = GetParam().signal;
  std::vector<std::string> args{"-d", "--group-commit"};
  if (signal == 0) args.insert(args.end(), {"--max-time", "2"});
  BackgroundRun run(FERRY_BINARY, args, dir.path());
  if (signal != 0) {
    ASSERT_TRUE(waitUntil([&] { return hanging.load(); }));
    ASSERT_EQ(::kill(run.pid(), signal), 0);
  }
  RunResult r = run.wait();
  release = true;
  if (signal != 0) {
    EXPECT_EQ(r.signal, signal) << r.out;
  } else {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Stopped: the run reached --max-time 2\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"a", "b", "c"})) << r.out;
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(readFile(dir / ("inbox/" + std::string(name))), "content of " + std::string(name));
  }
  EXPECT_EQ(hold.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/a", "GET /files/b", "GET /files/c",
                                      "GET /files/hang", "DELETE /files/a", "DELETE /files/b",
                                      "DELETE /files/c"}))
      << r.out;

  RunResult again = runFerry({"-d", "--group-commit"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"a", "b", "c", "hang"}));
  const std::vector<std::string> lines = hold.requestLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
            (std::vector<std::string>{"GET /files", "GET /files/hang", "DELETE /files/hang"}));
  EXPECT_EQ(held, std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stops, GroupStopped,
                         ::testing::Values(GroupStop{"signal", SIGTERM}, GroupStop{"max_time", 0}),
                         ParamName());

// Fetches refused while a group waits to be saved: two with a 401, after
// the list's 200 one file's refusal each, or one with a proxy's 407, which
// ends the download at once. No commit goes out after the end, so a file
// of the group saved then would reach the consumer uncommitted, and the
// next run would deliver it again; nor may a refusal of one file keep the
// files before it from ever moving. Across two runs, the second with every
// file served, each file reaches the consumer once.
struct EndingCause {
  const char* name;
  std::string refusal;  // the answer to the fetches of x and y in the first run
  // What the first run delivers. A 401 fails only its own file, and the
  // others move; a refusal that meets every request (a proxy's 407) ends
  // the download and drops the group.
  std::set<std::string> firstRun;
};

void PrintTo(const EndingCause& c, std::ostream* os) { *os << c.name; }

class GroupEndedByOneCause : public GroupCommit,
                             public ::testing::WithParamInterface<EndingCause> {};

TEST_P(GroupEndedByOneCause, NoFileReachesTheConsumerTwice) {
  std::atomic<bool> refusing{true};
  std::set<std::string> held{"a", "b", "x", "y", "z"};  // on the server, until committed
  RawServer refuser([&](const RawRequest& req) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string prefix = "/files/";
    const std::string name =
        req.target.rfind(prefix, 0) == 0 ? req.target.substr(prefix.size()) : "";
    if (req.target == "/files") {
      std::string list;
      for (const std::string& n : held) list += (list.empty() ? "\"" : ", \"") + n + "\"";
      return answer("200 OK", "[" + list + "]");
    }
    if (req.method == "DELETE") {
      held.erase(name);
      return answer("200 OK");
    }
    if (refusing && (name == "x" || name == "y")) return GetParam().refusal;
    return fetchAnswer(name);
  });
  writeConfig(dir.path(), refuser.url() + "/files");
  std::map<std::string, int> taken;  // what the consumer took from the inbox, by name
  auto consume = [&] {
    for (const std::string& name : listDir(dir / "inbox")) {
      ++taken[name];
      std::filesystem::remove(dir / ("inbox/" + name));
    }
  };
  RunResult first = runFerry({"-d", "--group-commit"}, dir.path());
  const std::vector<std::string> delivered = listDir(dir / "inbox");
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), GetParam().firstRun)
      << first.out;
  consume();
  refusing = false;
  RunResult second = runFerry({"-d", "--group-commit"}, dir.path());
  EXPECT_NE(second.out.find("Download finished."), std::string::npos) << second.out;
  consume();
  EXPECT_EQ(taken, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"x", 1}, {"y", 1}, {"z", 1}}))
      << first.out << second.out;
  EXPECT_EQ(held, std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, GroupEndedByOneCause,
    ::testing::Values(EndingCause{"key_refused", answer("401 Unauthorized"), {"a", "b", "z"}},
                      EndingCause{
                          "proxy_credentials", answer("407 Proxy Authentication Required"), {}}),
    ParamName());

// Commits refused for two files in the middle of a group, with a 401 (the
// list's 200 showed that the key works, so it is the file's own refusal) or
// a 500: the group's files are saved already, so every other one is still
// committed in the same run, and the download goes on to the next group.
// Only the two refused stay in the inbox uncommitted, as after any failed
// DELETE.
class GroupCommitsRefused : public GroupCommit, public ::testing::WithParamInterface<int> {};

TEST_P(GroupCommitsRefused, EveryOtherSavedFileIsCommitted) {
  offer({"a", "b", "c", "d", "e"});
  const std::string refusal =
      GetParam() == 401 ? answer("401 Unauthorized") : answer("500 Internal Server Error");
  serve("DELETE /files/b", refusal);
  serve("DELETE /files/c", refusal);
  RunResult r = runFerry({"-d", "--group-commit=4"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Download finished."), std::string::npos) << r.out;
  const std::string why = GetParam() == 401 ? "401 Unauthorized" : "500 Internal Server Error";
  for (const char* name : {"b", "c"}) {
    EXPECT_NE(r.out.find("Failed to delete " + std::string(name) +
                         " after download: deleting "
                         "failed: " +
                         why + "\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/a", "GET /files/b", "GET /files/c",
                                      "GET /files/d", "DELETE /files/a", "DELETE /files/b",
                                      "DELETE /files/c", "DELETE /files/d", "GET /files/e",
                                      "DELETE /files/e"}));
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

INSTANTIATE_TEST_SUITE_P(Refusals, GroupCommitsRefused, ::testing::Values(401, 500),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "status_" + std::to_string(info.param);
                         });

}  // namespace
