// --ledger against a server on 127.0.0.1: what each run puts on record, and
// that a download's record is on disk before the server may drop the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "formats/base64.h"
#include "formats/json.h"
#include "formats/sha256.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// One ledger line, its members as text (numbers as their literal).
using Record = std::map<std::string, std::string>;

std::vector<Record> readLedger(const std::string& path) {
  std::vector<Record> records;
  const std::string text = exists(path) ? readFile(path) : "";
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a record without its newline";
    if (end == std::string::npos) break;
    json::Value value;
    EXPECT_TRUE(json::parse(text.substr(start, end - start), &value).ok()) << text;
    Record record;
    for (const json::Member& m : value.members) record[m.key] = m.value.text;
    records.push_back(record);
    start = end + 1;
  }
  return records;
}

// The records of files, the run's own left out.
std::vector<Record> fileRecords(const std::vector<Record>& all) {
  std::vector<Record> files;
  for (const Record& r : all) {
    if (r.at("action") != "run") files.push_back(r);
  }
  return files;
}

// What sha256sum, the tool an operator checks with, says of the file.
std::string sha256sum(const std::string& path) {
  RunResult r = run("/usr/bin/sha256sum", {path}, "/");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find(' '));
}

std::string sha256Of(const std::string& bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// A server scripted per request, "METHOD target" -> raw answer; DELETE is
// 200 unless scripted, anything else 404.
struct LedgerRun : ::testing::Test {
  TempDir dir;
  std::mutex mutex;
  std::map<std::string, std::string> answers;
  std::function<void(const RawRequest&)> onRequest;  // before the answer
  RawServer server{[this](const RawRequest& req) {
    if (onRequest) onRequest(req);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(req.method + " " + req.target);
    if (it != answers.end()) return it->second;
    if (req.method == "DELETE" || req.method == "POST") return answer("200 OK");
    return answer("404 Not Found");
  }};
  void SetUp() override {
    writeConfig(dir.path(), server.url() + "/files");
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  void serve(const std::string& key, const std::string& raw) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[key] = raw;
  }
  void serveFile(const std::string& name, const std::string& content) {
    serve("GET /files/" + name,
          answer("200 OK", std::string("\"").append(base64::encode(content)).append("\"")));
  }
  std::vector<Record> ledger() { return readLedger(dir / "ledger.jsonl"); }
};

// What went out is on record under the name it has in the sent folder,
// with the checksum of that file's content; a refused file with the
// server's status; one run record with the counts.
TEST_F(LedgerRun, UploadRecordsNameTheSentFileAndItsChecksum) {
  const std::string content(300000, 'q');  // more than one read of the body
  writeFile(dir / "outbox/orders.csv", content);
  writeFile(dir / "outbox/refused.csv", "no");
  serve("POST /files", answer("200 OK"));
  onRequest = [this](const RawRequest& req) {
    if (req.body.find("\"refused.csv\"") != std::string::npos) {
      serve("POST /files", answer("422 Unprocessable Content", "bad"));
    } else {
      serve("POST /files", answer("200 OK"));
    }
  };
  RunResult r = runFerry({"-u", "--ledger", "ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<Record> all = ledger();
  const std::vector<Record> files = fileRecords(all);
  ASSERT_EQ(files.size(), 2u) << readFile(dir / "ledger.jsonl");
  const Record& sent = files[0];
  EXPECT_EQ(sent.at("action"), "upload");
  EXPECT_EQ(sent.at("name"), "orders.csv");
  EXPECT_EQ(sent.at("result"), "sent");
  EXPECT_EQ(sent.at("bytes"), "300000");
  ASSERT_EQ(sent.at("path").rfind("sent/orders.csv.", 0), 0u) << sent.at("path");
  EXPECT_TRUE(std::regex_match(sent.at("path").substr(16), kUuid)) << sent.at("path");
  EXPECT_EQ(listDir(dir / "sent"), std::vector<std::string>{sent.at("path").substr(5)});
  EXPECT_EQ(sent.at("sha256"), sha256sum(dir / sent.at("path")));
  EXPECT_TRUE(std::regex_match(sent.at("time"), kTime)) << sent.at("time");

  const Record& refused = files[1];
  EXPECT_EQ(refused.at("name"), "refused.csv");
  EXPECT_EQ(refused.at("result"), "refused");
  EXPECT_EQ(refused.at("httpStatus"), "422");
  EXPECT_EQ(refused.count("sha256"), 0u);
  EXPECT_EQ(refused.count("path"), 0u);
  EXPECT_NE(refused.at("error").find("422"), std::string::npos) << refused.at("error");

  const Record& run = all.back();
  EXPECT_EQ(run.at("action"), "run");
  EXPECT_EQ(run.at("result"), "failed");  // the refusal is an ERROR of the run
  EXPECT_EQ(run.at("sent"), "1");
  EXPECT_EQ(run.at("sentBytes"), "300000");
  EXPECT_EQ(run.at("uploadFailed"), "1");
  for (const Record& record : all) {
    EXPECT_EQ(record.at("run"), run.at("run"));
    EXPECT_TRUE(std::regex_match(record.at("run"), kUuid)) << record.at("run");
  }
}

// A received file's checksum is what sha256sum says of the inbox file; a
// file whose commit is refused gets a second record, and a file refused
// before any request, or broken on the way, its failure. A second run
// appends under a run id of its own.
TEST_F(LedgerRun, DownloadRecordsMatchTheInboxAndEveryOutcome) {
  const std::string content = "report\n" + std::string(100000, 'r');
  serve("GET /files", answer("200 OK", R"(["report.pdf", "kept.txt", "../out.txt", "cut.txt"])"));
  serveFile("report.pdf", content);
  serveFile("kept.txt", "k");
  serve("DELETE /files/kept.txt", answer("500 Internal Server Error"));
  serve("GET /files/cut.txt", answer("200 OK", "\"aGVsbG8"));  // the string never ends
  RunResult r = runFerry({"-d", "--ledger=ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<Record> files = fileRecords(ledger());
  ASSERT_EQ(files.size(), 5u) << readFile(dir / "ledger.jsonl");
  EXPECT_EQ(files[0].at("name"), "report.pdf");
  EXPECT_EQ(files[0].at("result"), "received");
  EXPECT_EQ(files[0].at("path"), "inbox/report.pdf");
  EXPECT_EQ(files[0].at("bytes"), std::to_string(content.size()));
  EXPECT_EQ(files[0].at("sha256"), sha256sum(dir / "inbox/report.pdf"));

  EXPECT_EQ(files[1].at("name"), "kept.txt");
  EXPECT_EQ(files[1].at("result"), "received");
  EXPECT_EQ(files[2].at("name"), "kept.txt");
  EXPECT_EQ(files[2].at("result"), "uncommitted");
  EXPECT_EQ(files[2].at("path"), "inbox/kept.txt");
  EXPECT_EQ(files[2].at("httpStatus"), "500");

  EXPECT_EQ(files[3].at("name"), "../out.txt");
  EXPECT_EQ(files[3].at("result"), "failed");
  EXPECT_NE(files[3].at("error").find("refused file name"), std::string::npos);
  EXPECT_EQ(files[4].at("name"), "cut.txt");
  EXPECT_EQ(files[4].at("result"), "failed");
  EXPECT_EQ(files[4].count("sha256"), 0u);
  EXPECT_FALSE(exists(dir / "inbox/cut.txt"));

  runFerry({"-d", "--ledger", "ledger.jsonl"}, dir.path());
  const std::vector<Record> all = ledger();
  EXPECT_NE(all.front().at("run"), all.back().at("run"));
  EXPECT_EQ(all.back().at("action"), "run");
}

// Bytes that repeat nowhere, as a real file's do: a checksum taken of the
// wrong stretch of them shows.
std::string noise(size_t size) {
  std::string data(size, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return data;
}

// A file of many pieces sent twice, after a 503 or along a 307: its record
// holds the checksum of the file once, as sha256sum says, and the server
// got the whole file the second time.
TEST_F(LedgerRun, UploadSentAgainRecordsTheFileOnce) {
  const std::string content = noise((3 << 20) + 12345);
  writeFile(dir / "outbox/big.bin", content);
  const std::string whole = base64::encode(content);
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "along a 307" : "after a 503");
    const int postsBefore = server.countRequests("POST");
    serve("POST /files", redirected ? redirect(307, "/again") : answer("503 Service Unavailable"));
    serve("POST /again", answer("200 OK"));
    std::atomic<int> posts{0};
    onRequest = [&](const RawRequest& req) {
      if (req.method == "POST" && ++posts > 1) serve("POST /files", answer("200 OK"));
    };
    RunResult r = runShortTimeFerry({"-u", "--retry", "1", "--ledger", "ledger.jsonl"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.countRequests("POST") - postsBefore, 2);
    const std::vector<RawRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find(whole), std::string::npos);
    const std::vector<Record> files = fileRecords(ledger());
    ASSERT_FALSE(files.empty()) << readFile(dir / "ledger.jsonl");
    EXPECT_EQ(files.back().at("result"), "sent");
    EXPECT_EQ(files.back().at("sha256"), sha256sum(dir / files.back().at("path")));
    EXPECT_EQ(files.back().at("sha256"), sha256Of(content));
    ::rename((dir / files.back().at("path")).c_str(), (dir / "outbox/big.bin").c_str());
  }
}

// A file of many batches, the first answer a 307: the checksum on record is
// the saved file's.
TEST_F(LedgerRun, BigDownloadRecordsTheSavedFilesChecksum) {
  const std::string content = noise((9 << 20) + 777);
  serve("GET /files", answer("200 OK", R"(["big.bin"])"));
  serve("GET /files/big.bin", redirect(307, "/elsewhere/big.bin"));
  serve("GET /elsewhere/big.bin",
        answer("200 OK", std::string("\"").append(base64::encode(content)).append("\"")));
  RunResult r = runFerry({"-d", "--ledger", "ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<Record> files = fileRecords(ledger());
  ASSERT_EQ(files.size(), 1u) << readFile(dir / "ledger.jsonl");
  EXPECT_EQ(files[0].at("result"), "received");
  EXPECT_EQ(files[0].at("bytes"), std::to_string(content.size()));
  EXPECT_EQ(files[0].at("sha256"), sha256sum(dir / "inbox/big.bin"));
  EXPECT_EQ(files[0].at("sha256"), sha256Of(content));
}

// The record of a download is synced before its DELETE leaves, as the
// system calls show: the ledger's last fdatasync before the DELETE covers
// the file's line, and the server finds the line in the file then.
TEST_F(LedgerRun, DownloadRecordIsOnDiskBeforeItsDelete) {
  serve("GET /files", answer("200 OK", R"(["a.txt", "b.txt"])"));
  serveFile("a.txt", "alpha");
  serveFile("b.txt", "beta");
  std::vector<std::string> seenAtDelete;
  onRequest = [&](const RawRequest& req) {
    if (req.method == "DELETE") seenAtDelete.push_back(readFile(dir / "ledger.jsonl"));
  };
  std::vector<std::string> env = preloading(SYNC_TRACER);
  env.push_back("FERRY_TEST_TRACE=" + (dir / "trace"));
  RunResult r = runFerry({"-d", "--ledger", "ledger.jsonl"}, dir.path(), env);
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(seenAtDelete.size(), 2u);
  EXPECT_NE(seenAtDelete[0].find("\"name\":\"a.txt\",\"bytes\":5"), std::string::npos);
  EXPECT_NE(seenAtDelete[1].find("\"name\":\"b.txt\",\"bytes\":4"), std::string::npos);

  // Each DELETE follows a sync of the ledger at its size then.
  const std::string ledgerPath = std::filesystem::canonical(dir / "ledger.jsonl").string();
  std::vector<std::string> lines;
  std::istringstream trace(readFile(dir / "trace"));
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  size_t deletes = 0;
  std::string lastLedgerSync;
  for (const std::string& line : lines) {
    if (line.rfind("fdatasync " + ledgerPath + " ", 0) == 0) lastLedgerSync = line;
    if (line.rfind("send DELETE ", 0) != 0) continue;
    ASSERT_LT(deletes, seenAtDelete.size());
    EXPECT_EQ(lastLedgerSync,
              "fdatasync " + ledgerPath + " " + std::to_string(seenAtDelete[deletes].size()))
        << readFile(dir / "trace");
    lastLedgerSync.clear();
    ++deletes;
  }
  EXPECT_EQ(deletes, 2u) << readFile(dir / "trace");
}

// A transfer a stop cuts short is on record as stopped; so is the rest of
// the run, which ends by the signal.
TEST_F(LedgerRun, StoppedFileGetsItsRecord) {
  std::atomic<bool> fetching{false};
  RawServer slow(
      [&](const RawRequest& req, const RawWriter& write) {
        if (req.target == "/files") {
          write(answer("200 OK", R"(["slow.bin"])"));
          return;
        }
        write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n\"AAAA");
        fetching = true;
        // Trickles until ferry goes, for a minute at most.
        for (int i = 0; i < 600 && write("AAAA"); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      },
      true);
  writeConfig(dir.path(), slow.url() + "/files");
  BackgroundRun run(FERRY_BINARY, {"-d", "--ledger", "ledger.jsonl"}, dir.path());
  ASSERT_TRUE(waitUntil([&] { return fetching.load(); }, 60000)) << run.outputSoFar();
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(60).signal, SIGTERM);
  const std::vector<Record> all = ledger();
  ASSERT_EQ(all.size(), 2u) << readFile(dir / "ledger.jsonl");
  EXPECT_EQ(all[0].at("name"), "slow.bin");
  EXPECT_EQ(all[0].at("result"), "stopped");
  EXPECT_EQ(all[1].at("action"), "run");
  EXPECT_EQ(all[1].at("result"), "stopped");
}

// A dry run decides about no file: it writes no record, and makes no
// ledger.
TEST_F(LedgerRun, DryRunWritesNoRecord) {
  writeFile(dir / "outbox/a.txt", "a");
  serve("GET /files", answer("200 OK", R"(["b.txt"])"));
  RunResult r = runFerry({"-n", "-u", "-d", "--ledger", "ledger.jsonl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(exists(dir / "ledger.jsonl"));
}

// The ledger is ferry's own: no outbox link sends it, no listed name
// replaces it (the inbox is the working folder, where a ledger may lie),
// and it is created 0644 before the umask.
TEST_F(LedgerRun, LedgerIsFerrysOwnFile) {
  ::mkdir((dir / "records").c_str(), 0755);
  writeFile(dir / "records/ledger.jsonl", "");
  ASSERT_EQ(::symlink("../records/ledger.jsonl", (dir / "outbox/records").c_str()), 0);
  writeConfig(dir.path(), server.url() + "/files", "k", "");
  serve("GET /files", answer("200 OK", R"(["records/ledger.jsonl"])"));
  RunResult r = runFerry({"-u", "-d", "--ledger", "records/ledger.jsonl"}, dir.path());
  EXPECT_EQ(server.countRequests("POST"), 0);
  EXPECT_EQ(server.countRequests("DELETE"), 0);
  const std::string log = todaysLog(dir / "logs");
  EXPECT_NE(log.find("outbox/records is ferry's own file records/ledger.jsonl; not sent"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("it would replace ferry's own file records/ledger.jsonl"), std::string::npos)
      << log;
  const std::vector<Record> files = readLedger(dir / "records/ledger.jsonl");
  ASSERT_EQ(files.size(), 3u);  // the upload's refusal, the download's, the run
  EXPECT_EQ(files[0].at("result"), "failed");
  EXPECT_EQ(files[1].at("result"), "failed");

  ::unlink((dir / "records/ledger.jsonl").c_str());
  const mode_t old = ::umask(022);
  runFerry({"-d", "--ledger", "new.jsonl"}, dir.path());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A missing value stops before anything is done; so does a ledger that
// would be the settings file.
TEST(LedgerOption, BadValuesStopAtStart) {
  TempDir dir;
  writeConfig(dir.path(), "http://127.0.0.1:9/files");
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"-d", "--ledger"}, "Missing value for --ledger argument."},
      {{"-d", "--ledger="}, "Missing value for --ledger argument."},
      {{"-d", "--ledger", "./config.json"},
       "The ledger cannot be config.json, which holds the settings."},
  };
  for (const auto& c : cases) {
    RunResult r = runFerry(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.said;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
