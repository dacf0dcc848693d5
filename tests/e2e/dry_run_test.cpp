// -n, --dry-run: the run says what it would send, fetch and ask for, after
// the checks a real run makes, and changes no file but its log and nothing
// on the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char kMark[] = "Dry run: nothing will be sent, fetched, moved or committed.";

// Every entry below root with its content (files) or its kind, and its
// permission bits and modification time: what a run could change. The lock
// file is left out: a dry run takes the lock like any run, and the first
// run in a folder creates the file it locks.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " ";
    facts += S_ISREG(st.st_mode) ? readFile(it->path()) : "";
    const std::string name = fs::relative(it->path(), root).string();
    if (name != "ferry.lock") out[name] = facts;
  }
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct DryRun : ::testing::Test {
  TempDir dir;
  std::string log() { return todaysLog(dir / "logs"); }
};

TEST_F(DryRun, AsksOnlyForTheListAndChangesNothing) {
  ExchangeServer server(dir / "storage", "k");
  fs::create_directories(server.outgoing() + "/2025");
  writeFile(server.outgoing() + "/b.txt", "waiting on the server");
  writeFile(server.outgoing() + "/2025/c.txt", "in a sub-folder");
  TempDir work;
  writeConfig(work.path(), server.url());
  fs::create_directories(work / "outbox/sub");
  fs::create_directories(work / "sent");
  fs::create_directories(work / "inbox");
  writeFile(work / "outbox/a.txt", "twelve bytes");
  writeFile(work / "outbox/B.txt", "");
  writeFile(work / "outbox/sub/kept.txt", "folders are not sent");
  writeFile(work / "inbox/b.txt", "an older copy");
  writeFile(work / "sent/old.txt.1", "sent before");
  writeFile(work / "status.prom", "ferry_last_run_outcome 0\n");
  const auto before = snapshot(work.path());
  const auto serverBefore = snapshot(dir / "storage");
  const std::string requestsBefore = server.log();

  RunResult r =
      runFerry({"--dry-run", "-u", "-d", "-t", "--status-file", "status.prom"}, work.path());
  EXPECT_EQ(r.status, 0) << r.err;

  // The server logs a request once it answered it.
  waitUntil([&] { return server.log().size() > requestsBefore.size(); });
  const std::string requests = server.log().substr(requestsBefore.size());
  EXPECT_EQ(count(requests, "\n"), 1u) << requests;
  EXPECT_NE(requests.find(" GET /files 200"), std::string::npos) << requests;
  auto after = snapshot(work.path());
  after.erase("logs");
  after.erase("logs/" + listDir(work / "logs").front());
  EXPECT_EQ(after, before);
  EXPECT_EQ(snapshot(dir / "storage"), serverBefore);

  const std::string text = todaysLog(work / "logs");
  EXPECT_EQ(count(text, kMark), 1u) << text;
  EXPECT_LT(text.find(kMark), text.find("Would ask for test files"));
  for (const char* line :
       {"[INFO] Would ask for test files\n", "[INFO] Would upload B.txt (0 bytes)\n",
        "[INFO] Would upload a.txt (12 bytes)\n", "[INFO] Would download b.txt\n",
        "[INFO] Would download 2025/c.txt\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("kept.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
  EXPECT_EQ(count(r.out, kMark), 1u) << r.out;  // and the console
}

// What a real run would refuse, a dry run reports the same way, and still
// changes nothing: a file that cannot be sent, a name that cannot be saved.
TEST_F(DryRun, ReportsRefusalsAsARealRunWould) {
  RawServer server([](const RawRequest& req) {
    if (req.method == "GET" && req.target == "/files") {
      return answer("200 OK", R"(["../x", "config.json", "ok.txt"])");
    }
    return answer("500 Internal Server Error");
  });
  // The inbox is the working folder, where config.json lies.
  writeConfig(dir.path(), server.url() + "/files", "k", ".");
  fs::create_directories(dir / "outbox");
  fs::create_directories(dir / "sent");
  ASSERT_EQ(::mkfifo((dir / "outbox/pipe").c_str(), 0644), 0);
  writeFile(dir / "outbox/name\xff.txt", "not UTF-8");
  ASSERT_EQ(::link((dir / "config.json").c_str(), (dir / "outbox/settings.json").c_str()), 0);
  const auto before = snapshot(dir.path());

  RunResult r = runFerry({"-n", "-u", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /files"});
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] Failed to upload pipe: "), std::string::npos) << text;
  EXPECT_NE(text.find(".txt: name is not valid UTF-8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR] Failed to upload settings.json: outbox/settings.json is ferry's own "
                      "file config.json; not sent"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] Failed to download ../x: "), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR] Failed to download config.json: "), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] Would download ok.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Would upload"), std::string::npos) << text;
  auto after = snapshot(dir.path());
  after.erase("logs");
  after.erase("logs/" + listDir(dir / "logs").front());
  EXPECT_EQ(after, before);
}

// A claim that a killed run left is named; only a real run puts it back.
TEST_F(DryRun, NamesALeftoverClaimWithoutPuttingItBack) {
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  writeConfig(dir.path(), server.url() + "/files");
  fs::create_directories(dir / "outbox");
  fs::create_directories(dir / "sent");
  const std::string claim = ".ferry-claim-0123456789abcdef-report.pdf";
  writeFile(dir / ("outbox/" + claim), "half sent");
  RunResult r = runFerry({"-n", "-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{claim});
  const std::string text = log();
  EXPECT_NE(text.find("An interrupted run left outbox/report.pdf as " + claim), std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO] Would upload report.pdf (9 bytes)\n"), std::string::npos) << text;
}

// Nothing a dry run does slows a long list down, so past a bound the names
// it would download are counted, not logged.
TEST_F(DryRun, ALongListIsCountedPastTheFirstThousandNames) {
  std::string list = "[";
  for (int i = 0; i < 1500; ++i) list += (i > 0 ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  list += "]";
  RawServer server([&list](const RawRequest&) { return answer("200 OK", list); });
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runFerry({"-n", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  EXPECT_EQ(count(text, "[INFO] Would download f"), 1000u);
  EXPECT_NE(text.find("[INFO] 500 more files would be downloaded; not logged one by one\n"),
            std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DryRun, StoresNoKeyAndSaysSo) {
  writeConfig(dir.path(), "http://127.0.0.1:9/files", "old");
  const std::string before = readFile(dir / "config.json");
  RunResult r = runFerry({"-k", "new", "-n"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Dry run: the key is not stored.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("API key updated"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir / "config.json"), before);
}

}  // namespace
