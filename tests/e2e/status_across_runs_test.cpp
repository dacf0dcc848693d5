// What the status file carries from one run to the next, on the built
// binary: counters and the last success whatever the working folder's path,
// and the age of a file that waits over several runs, which ferry's own
// claim and put-back renames must not reset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// The samples of a status file, "name{labels but the folder}" to value; the
// folder labels found go to *folders, once each.
std::map<std::string, std::string> samplesOf(const std::string& text,
                                             std::vector<std::string>* folders) {
  std::map<std::string, std::string> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    std::string key = line.substr(0, space);
    const std::string start = "{folder=\"";
    const size_t at = key.find(start);
    if (at == std::string::npos) {
      folders->push_back(key.insert(0, "(none) "));
      continue;
    }
    size_t end = at + start.size();
    while (end < key.size() && key[end] != '"') end += key[end] == '\\' ? 2 : 1;
    const std::string folder = key.substr(at + start.size(), end - at - start.size());
    if (std::find(folders->begin(), folders->end(), folder) == folders->end()) {
      folders->push_back(folder);
    }
    // Without the folder: "name", or "name{" and the labels after it.
    std::string name = key.substr(0, at);
    if (end + 2 < key.size()) name.append("{").append(key, end + 2);
    samples[name] = line.substr(space + 1);
  }
  return samples;
}

// A server that takes every upload, or refuses every one.
struct Server {
  bool refuse = false;
  RawServer raw{[this](const RawRequest& req) {
    if (req.method == "POST") return answer(refuse ? "422 Unprocessable Entity" : "200 OK");
    return answer("200 OK", "[]");
  }};
};

// A working folder at the end of a long path below dir: components of
// `component` repeated until the path has `size` bytes.
std::string longFolder(const std::string& dir, const std::string& component, size_t size) {
  std::string path = dir;
  while (path.size() < size) {
    const size_t left = size - path.size() - 1;
    path += "/" + (left > component.size() + 1 ? component : std::string(left, 'x'));
    if (::mkdir(path.c_str(), 0755) != 0) return "";
  }
  return path;
}

struct PathCase {
  const char* name;
  std::string component;  // the path is made of these
  size_t size;            // the working folder path's bytes
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class LongWorkingFolder : public ::testing::TestWithParam<PathCase> {};

// Three good runs and a failed one: every run reads the previous file
// whole, quietly, and the counters and the last success carry over.
TEST_P(LongWorkingFolder, KeepsCountersAndLastSuccess) {
  const PathCase& c = GetParam();
  TempDir top;
  const std::string dir = longFolder(top.path(), c.component, c.size);
  ASSERT_EQ(dir.size(), c.size);
  Server server;
  writeConfig(dir, server.raw.url() + "/files");
  ASSERT_EQ(::mkdir((dir + "/outbox").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/sent").c_str(), 0755), 0);
  std::vector<std::string> folders;
  std::map<std::string, std::string> third;
  std::map<std::string, std::string> last;
  for (int run = 1; run <= 4; ++run) {
    server.refuse = run == 4;
    writeFile(dir + "/outbox/f" + std::to_string(run), "abc");
    RunResult r = runFerry({"-u", "--status-file", "ferry.prom"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "run " << run;
    last = samplesOf(readFile(dir + "/ferry.prom"), &folders);
    if (run == 3) third = last;
  }
  EXPECT_EQ(folders.size(), 1u) << ::testing::PrintToString(folders);
  EXPECT_EQ(last["ferry_runs_total{outcome=\"ok\"}"], "3");
  EXPECT_EQ(last["ferry_runs_total{outcome=\"failed\"}"], "1");
  EXPECT_EQ(last["ferry_run_outcome{outcome=\"failed\"}"], "1");
  EXPECT_EQ(last["ferry_files_total{action=\"upload\",result=\"ok\"}"], "3");
  EXPECT_EQ(last["ferry_files_total{action=\"upload\",result=\"failed\"}"], "1");
  EXPECT_EQ(last["ferry_file_bytes_total{action=\"upload\",result=\"ok\"}"], "9");
  ASSERT_FALSE(third["ferry_run_end_time_seconds"].empty());
  EXPECT_EQ(last["ferry_last_success_time_seconds"], third["ferry_run_end_time_seconds"]);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongWorkingFolder,
    ::testing::Values(PathCase{"ascii_3000_bytes", std::string(200, 'a'), 3000},
                      // 600 bytes that are no UTF-8, each shown escaped.
                      PathCase{"not_utf8_600_bytes", std::string(200, '\xff'), 630},
                      // Near PATH_MAX, with room left for the names in it.
                      PathCase{"4000_bytes_not_utf8", std::string(250, '\xfe'), 4000}),
    ParamName());

// How the file's birth is known: from the file system, from the earlier of
// its modification and change times where it keeps no birth time, or the
// same where the kernel has no statx.
struct BirthCase {
  const char* name;
  const char* statx;  // FERRY_TEST_STATX for the preloaded hider, "" for none
  // Whether a modification time kept from before the file came counts.
  bool keptModificationCounts;
};

void PrintTo(const BirthCase& c, std::ostream* os) { *os << c.name; }

class WaitingFile : public ::testing::TestWithParam<BirthCase> {};

// Files the server refuses on three runs, a second or more apart: ferry
// claims them and puts them back each time, and the oldest one's age grows
// by the time between the runs' ends. One came with its modification time
// of long ago, as `cp -p` keeps it: only without birth times does it count.
TEST_P(WaitingFile, AgeGrowsFromRunToRun) {
  TempDir dir;
  Server server;
  server.refuse = true;
  writeConfig(dir.path(), server.raw.url() + "/files");
  ASSERT_EQ(::mkdir((dir / "outbox").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "sent").c_str(), 0755), 0);
  writeFile(dir / "outbox/orders.csv", "x");
  writeFile(dir / "outbox/kept.csv", "y");
  const timespec longAgo[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "outbox/kept.csv").c_str(), longAgo, 0), 0);
  std::vector<std::string> env;
  if (*GetParam().statx != '\0') {
    env = preloading(BIRTH_TIME_HIDER);
    env.push_back(std::string("FERRY_TEST_STATX=") + GetParam().statx);
  }
  std::vector<double> ages;
  std::vector<double> ends;
  for (int run = 0; run < 3; ++run) {
    if (run > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    RunResult r = runFerry({"-u", "--status-file", "ferry.prom"}, dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server.raw.countRequests("POST"), 2 * (run + 1));  // claimed, refused, put back
    ASSERT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"kept.csv", "orders.csv"}));
    std::vector<std::string> folders;
    auto samples = samplesOf(readFile(dir / "ferry.prom"), &folders);
    ASSERT_EQ(samples["ferry_outbox_files"], "2");
    ages.push_back(std::stod(samples["ferry_outbox_oldest_file_age_seconds"]));
    ends.push_back(std::stod(samples["ferry_run_end_time_seconds"]));
  }
  EXPECT_GE(ages[0], 0);
  if (GetParam().keptModificationCounts) {
    EXPECT_NEAR(ages[0], ends[0] - 1000, 0.0025);
  } else {
    EXPECT_LT(ages[0], 3600);
  }
  for (size_t run = 1; run < ages.size(); ++run) {
    // Both are written to the millisecond.
    EXPECT_NEAR(ages[run] - ages[0], ends[run] - ends[0], 0.0025) << "run " << run + 1;
    EXPECT_GE(ages[run] - ages[run - 1], 1.0) << "run " << run + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Births, WaitingFile,
                         ::testing::Values(BirthCase{"birth_time", "", false},
                                           BirthCase{"no_birth_time", "no-btime", true},
                                           BirthCase{"no_statx", "enosys", true}),
                         ParamName());

}  // namespace
