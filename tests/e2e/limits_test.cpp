// Servers that never finish an answer: one that sends an endless list and
// one that drips a byte a second. Each request fails on its own and the run
// goes on to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// Far more than the cap, so that the server stops by itself if ferry does not.
constexpr size_t kServerGivesUpAfter = size_t{1} << 30;

TEST(Limits, EndlessListFailsAtTheCap) {
  RawServer server([](const RawRequest& req, const RawWriter& write) {
    if (req.target != "/files") {
      write(answer("200 OK"));
      return;
    }
    std::string names;
    while (names.size() < (size_t{1} << 20)) names += "\"name-in-an-endless-list\",";
    if (!write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[")) return;
    for (size_t sent = 0; sent < kServerGivesUpAfter && write(names); sent += names.size()) {
    }
  });
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runFerry({"-d", "-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string log = todaysLog(dir / "logs");
  EXPECT_NE(log.find("[INFO] Create test files finished.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] Download error: list answer larger than 256 MiB.\n"),
            std::string::npos)
      << log;
}

// One byte a second keeps a connection alive but moves no file.
TEST(Limits, DrippingAnswerFailsAndTheRunGoesOn) {
  RawServer server([](const RawRequest& req, const RawWriter& write) {
    const std::string line = req.method + " " + req.target;
    if (line == "GET /files") {
      write(answer("200 OK", R"(["slow", "fast"])"));
    } else if (line == "GET /files/slow") {
      if (!write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n\"")) return;
      // Gives up by itself well past the limit; a cut answer would fail
      // with another message.
      for (int i = 0; i < 120 && write("Q"); ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    } else if (line == "GET /files/fast") {
      write(answer("200 OK", R"("eA==")"));
    } else {
      write(answer("200 OK"));
    }
  });
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string log = todaysLog(dir / "logs");
  EXPECT_NE(log.find("[ERROR] Failed to download slow: Timeout was reached: Operation too slow. "
                     "Less than 100 bytes/sec transferred the last 60 seconds\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(readFile(dir / "inbox/fast"), "x");
  EXPECT_EQ(listDir(dir / "inbox"), std::vector<std::string>{"fast"});
  EXPECT_NE(log.find("[INFO] Download finished.\n"), std::string::npos);
  for (const auto& req : server.requests())
    EXPECT_NE(req.method + " " + req.target, "DELETE /files/slow");
}

}  // namespace
