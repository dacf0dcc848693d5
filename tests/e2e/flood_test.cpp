// What a hostile server or a careless producer cannot make ferry do: flood
// the log and the console with per-file entries, fill memory from a huge
// previous status file, or put bytes that are no UTF-8 into a log line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

constexpr size_t kMiB = size_t{1} << 20;

struct Flood : ::testing::Test {
  TempDir dir;
  std::string list = "[]";
  std::string postAnswer = answer("200 OK");
  std::string fetchAnswer = answer("404 Not Found");
  RawServer server{[this](const RawRequest& req) {
    if (req.method == "POST") return postAnswer;
    if (req.method == "GET" && req.target == "/files") return answer("200 OK", list);
    if (req.method == "GET" && req.target.starts_with("/files/ok")) {
      return answer("200 OK", "\"eA==\"");
    }
    if (req.method == "GET") return fetchAnswer;
    return answer("200 OK");
  }};
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  std::string log() { return todaysLog(dir / "logs"); }
};

size_t longestLine(const std::string& text) {
  size_t longest = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
  return longest;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Names just under the length limit that each get a 404 wrote 41 MB of
// log and 20 MB on standard error in one run.
TEST_F(Flood, ManyLongNamesThatAllFailWriteALittleLog) {
  constexpr int kNames = 5000;
  // Built by append: g++ 12 at -O3 warns wrongly about "\"" + ... here.
  list = "[";
  for (int i = 0; i < kNames; ++i) {
    list += i > 0 ? ",\"" : "\"";
    list += std::to_string(100000 + i);
    list.append(3994, 'n');
    list += '"';
  }
  list += "]";
  RunResult r = runFerry({"-q", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  EXPECT_LT(text.size(), kMiB);
  EXPECT_LT(r.err.size(), kMiB);
  EXPECT_LT(longestLine(text), 1000u);
  EXPECT_NE(text.find("[ERROR] 4900 more failed files not logged (most: download failed: 404 "
                      "Not Found)\n"),
            std::string::npos);
  // Shown cut, with the length of the whole name.
  EXPECT_NE(text.find("[ERROR] Failed to download 100000nnn"), std::string::npos);
  EXPECT_NE(text.find("n... (4000 bytes): download failed: 404 Not Found\n"), std::string::npos);
  EXPECT_EQ(count(text, "Downloading file: "), 100u);
  EXPECT_EQ(count(text, "[ERROR] Failed to download "), 100u);
  // Every file was asked for and none committed: all stay on the server.
  EXPECT_EQ(server.countRequests("GET"), kNames + 1);
  EXPECT_EQ(server.countRequests("DELETE"), 0);
}

// Past the cap the download drops its "Downloading file:" entries, but every
// saved file stays on record with its own entries.
TEST_F(Flood, FilesSavedPastTheCapAreStillLogged) {
  list = "[";
  for (int i = 0; i < 120; ++i) list += "\"gone" + std::to_string(i) + "\",";
  for (int i = 0; i < 30; ++i) list += "\"ok" + std::to_string(i) + "\",";
  list += "\"gone-last\"]";
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  EXPECT_EQ(count(text, "Downloading file: "), 100u);
  EXPECT_EQ(count(text, "[ERROR] Failed to download "), 100u);
  EXPECT_EQ(count(text, "[INFO] File saved: inbox/ok"), 30u);
  EXPECT_EQ(count(text, "[INFO] Committing download of file: ok"), 30u);
  EXPECT_NE(text.find("[ERROR] 21 more failed files not logged (most: download failed: 404 "
                      "Not Found)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(listDir(dir / "inbox").size(), 30u);
}

// The upload keeps every "Uploading" entry: the outbox sets their number,
// and a success logs nothing else.
TEST_F(Flood, FailedUploadsPastTheCapAreCountedAndEveryFileStillShows) {
  constexpr int kFiles = 130;
  for (int i = 0; i < kFiles; ++i) writeFile(dir / ("outbox/f" + std::to_string(1000 + i)), "x");
  postAnswer = answer("500 Internal Server Error");
  RunResult r = runFerry({"-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  EXPECT_EQ(count(text, "[INFO] Uploading "), static_cast<size_t>(kFiles));
  EXPECT_EQ(count(text, "[ERROR] Failed to upload "), 100u);
  EXPECT_NE(text.find("[ERROR] 30 more failed files not logged (most: upload failed: 500 "
                      "Internal Server Error)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(listDir(dir / "outbox").size(), static_cast<size_t>(kFiles));
}

// A name from the outbox with byte 0xFF, and a reason phrase with a lone
// 0x9B, which a terminal in 8-bit mode reads as a control sequence.
TEST_F(Flood, BytesThatAreNoUtf8AreWrittenAsEscapes) {
  writeFile(dir / "outbox/bad\xff.txt", "x");
  list = R"(["a.txt"])";
  fetchAnswer =
      "HTTP/1.1 404 Not\x9b"
      "Found\r\nContent-Length: 0\r\n\r\n";
  RunResult r = runFerry({"-u", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  for (const std::string& shown : {text, r.out}) {
    EXPECT_NE(shown.find("Uploading outbox/bad\\xff.txt\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Failed to download a.txt: download failed: 404 Not\\x9bFound\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find('\xff'), std::string::npos);
    EXPECT_EQ(shown.find('\x9b'), std::string::npos);
  }
}

// The previous status file ------------------------------------------------------

struct MeasuredRun {
  int status = -1;
  long maxRssKiB = -1;  // ferry's peak resident set
  std::string err;
};

// ferry run to its end with its peak resident set measured. A child forked
// from this test would start with the test's own memory in its peak (Linux
// keeps it across exec), so a small python3 forks ferry and reports
// wait4's ru_maxrss for it alone.
MeasuredRun runMeasured(const std::vector<std::string>& args, const std::string& dir) {
  static const char kScript[] =
      "import os, sys\n"
      "pid = os.fork()\n"
      "if pid == 0:\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "_, status, usage = os.wait4(pid, 0)\n"
      "print('maxrss=%d' % usage.ru_maxrss)\n"
      "sys.exit(os.waitstatus_to_exitcode(status))\n";
  std::vector<std::string> argv = {"-c", kScript, FERRY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run("/usr/bin/python3", argv, dir);
  MeasuredRun measured;
  measured.status = r.status;
  measured.err = r.err;
  if (size_t at = r.out.find("maxrss="); at != std::string::npos) {
    measured.maxRssKiB = std::stol(r.out.substr(at + 7));
  }
  return measured;
}

// A sparse 1 GiB file at the path took 2 GiB of memory: it is not what
// ferry writes, so it is not read, and the run's own file replaces it.
TEST_F(Flood, AHugePreviousStatusFileIsNotReadWhole) {
  if (!exists("/usr/bin/python3")) GTEST_SKIP() << "python3 measures the run";
  const std::string path = dir / "ferry.prom";
  MeasuredRun baseline = runMeasured({"-q", "-u", "--status-file", path}, dir.path());
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  std::remove(path.c_str());
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  MeasuredRun r = runMeasured({"-q", "-u", "--status-file", path}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(r.maxRssKiB, 0);
  // A sanitizer build starts larger; what the file adds is what counts.
  EXPECT_LT(r.maxRssKiB, baseline.maxRssKiB + 32 * 1024);
  if (std::getenv("ASAN_OPTIONS") == nullptr) {
    EXPECT_LT(r.maxRssKiB, 32 * 1024);
  }
  EXPECT_NE(r.err.find("is larger than 65536 bytes"), std::string::npos) << r.err;
  const std::string written = readFile(path);
  EXPECT_LT(written.size(), size_t{64} << 10);
  const std::string folder = "{folder=\"" + std::filesystem::canonical(dir.path()).string() + "\",";
  EXPECT_NE(written.find("\nferry_run_outcome" + folder + "outcome=\"ok\"} 1\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find("\nferry_runs_total" + folder + "outcome=\"ok\"} 1\n"), std::string::npos)
      << written;
}

}  // namespace
