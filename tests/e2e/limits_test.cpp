// Servers that never finish an answer: one that sends an endless list, one
// that drips a byte a second, and endless answers to every other request.
// Each request ends on its own and the run goes on to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// Far more than the cap, so that the server stops by itself if ferry does not.
constexpr size_t kServerGivesUpAfter = size_t{1} << 30;

// A status line may run to libcurl's header limit, about 100 KB, and every
// failed file logs its reason phrase: a list of short names could write
// gigabytes of log in one run.
TEST(Limits, LongReasonPhrasesAreCutInTheLog) {
  RawServer server([](const RawRequest& req) {
    if (req.target == "/files") return answer("200 OK", R"(["a", "b"])");
    return answer("404 " + std::string(60000, 'R'));
  });
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string log = todaysLog(dir / "logs");
  for (const std::string name : {"a", "b"}) {
    EXPECT_NE(log.find("[ERROR] Failed to download " + name + ": download failed: 404 " +
                       std::string(100, 'R') + "...\n"),
              std::string::npos)
        << log.substr(0, 1000);
  }
  EXPECT_LT(log.size(), 4096u);
}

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

// One byte a second keeps a connection alive but moves no file. The
// short-time build waits out the limit.
TEST(Limits, DrippingAnswerFailsAndTheRunGoesOn) {
  RawServer server([](const RawRequest& req, const RawWriter& write) {
    const std::string line = req.method + " " + req.target;
    if (line == "GET /files") {
      write(answer("200 OK", R"(["slow", "fast"])"));
    } else if (line == "GET /files/slow") {
      if (!write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n\"")) return;
      // Gives up by itself well past the limit; a cut answer would fail
      // with another message.
      for (int i = 0; i < 120 && write("Q"); ++i) std::this_thread::sleep_for(shortRunSeconds(1));
    } else if (line == "GET /files/fast") {
      write(answer("200 OK", R"("eA==")"));
    } else {
      write(answer("200 OK"));
    }
  });
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runShortTimeFerry({"-d"}, dir.path());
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

namespace {

// One request of a "-t -u -d" run gets an answer that never ends: a status,
// maybe the start of a value, then bytes for as long as ferry reads them.
struct EndlessCase {
  const char* name;
  std::string request;                // "METHOD target" that gets it
  std::string status;                 // "200 OK", "404 Not Found", ...
  std::string start;                  // body bytes before the endless part
  std::string extraHeaders;           // a Location, say
  std::string filler;                 // what comes endlessly ("xxx..." when empty)
  std::vector<std::string> logLines;  // each request's outcome still follows its status
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string emptyDeflateBlocks() { return repeated(std::string("\x00\x00\x00\xff\xff", 5), 1600); }

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessAnswer : public ::testing::TestWithParam<EndlessCase> {};

// The run reads at most a bounded tail of the answer, drops that connection
// and goes on with the next request on a new one.
TEST_P(EndlessAnswer, IsCutOffAndTheRunGoesOn) {
  const EndlessCase& c = GetParam();
  RawServer server(
      [&c](const RawRequest& req, const RawWriter& write) {
        const std::string line = req.method + " " + req.target;
        if (line == c.request) {
          // A length far beyond what the server sends, so that only ferry's
          // own bound ends the answer. Paced well above the low-speed
          // limit; gives up by itself after about a minute.
          if (!write("HTTP/1.1 " + c.status + "\r\nContent-Length: 1000000000000\r\n" +
                     c.extraHeaders + "\r\n" + c.start)) {
            return;
          }
          const std::string filler = c.filler.empty() ? std::string(8192, 'x') : c.filler;
          for (int i = 0; i < 6000 && write(filler); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        } else if (line == "GET /files") {
          write(answer("200 OK", R"(["a"])"));
        } else if (line == "GET /files/a") {
          write(answer("200 OK", R"("eA==")"));
        } else {
          write(answer("200 OK"));
        }
      },
      /*keepConnections=*/true);
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  writeFile(dir / "outbox/up.txt", "hello");
  ::mkdir((dir / "sent").c_str(), 0755);
  BackgroundRun run(FERRY_BINARY, {"-t", "-u", "-d"}, dir.path());
  RunResult r = run.wait(100);  // only catches a hang
  EXPECT_EQ(r.status, 0);
  const std::string log = todaysLog(dir / "logs");
  for (const std::string& line : c.logLines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log.find("[INFO] Download finished.\n"), std::string::npos) << log;
  // Every request up to the endless answer on the first connection, every
  // later one on a second.
  bool seen = false;
  for (const RawRequest& req : server.requests()) {
    EXPECT_EQ(req.connection, seen ? 2 : 1) << req.method << " " << req.target;
    seen = seen || req.method + " " + req.target == c.request;
  }
  EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, EndlessAnswer,
    ::testing::Values(
        EndlessCase{"FetchAnswerTail",
                    "GET /files/a",
                    "200 OK",
                    R"("eA==")",
                    "",
                    "",
                    {"[INFO] File saved: inbox/a\n", "[INFO] Committing download of file: a\n"}},
        EndlessCase{
            "UploadAnswer", "POST /files", "200 OK", "", "", "", {"[INFO] Upload finished.\n"}},
        EndlessCase{"CommitAnswer",
                    "DELETE /files/a",
                    "200 OK",
                    "",
                    "",
                    "",
                    {"[INFO] File saved: inbox/a\n"}},
        EndlessCase{"TestAnswer",
                    "GET /files/test",
                    "200 OK",
                    "",
                    "",
                    "",
                    {"[INFO] Create test files finished.\n"}},
        EndlessCase{"ErrorAnswer",
                    "GET /files/a",
                    "404 Not Found",
                    "",
                    "",
                    "",
                    {"[ERROR] Failed to download a: download failed: 404 Not Found\n"}},
        EndlessCase{"RedirectAnswer",
                    "POST /files",
                    "307 Temporary Redirect",
                    "",
                    "Location: /in\r\n",
                    "",
                    {"[INFO] Upload finished.\n"}},
        // Empty deflate blocks: bytes that decode to nothing, fast enough
        // for the low-speed limit.
        EndlessCase{"CompressedToNothing",
                    "GET /files/test",
                    "200 OK",
                    "\x78\x01",
                    "Content-Encoding: deflate\r\n",
                    emptyDeflateBlocks(),
                    {"[INFO] Create test files finished.\n"}},
        // Blanks before the value and line breaks in its text decode to
        // nothing: the file is refused and stays on the server.
        EndlessCase{"FetchBlanksBeforeTheValue",
                    "GET /files/a",
                    "200 OK",
                    "",
                    "",
                    std::string(8192, ' '),
                    {"[ERROR] Failed to download a: the answer's value decodes to too little: "}},
        EndlessCase{"FetchLineBreaksInTheText",
                    "GET /files/a",
                    "200 OK",
                    "\"eA==",
                    "",
                    repeated("\\n", 4096),
                    {"[ERROR] Failed to download a: the answer's value decodes to too little: "}}),
    ParamName());

// Unused bodies up to the bound are read whole: the connection serves the
// whole run.
TEST(Limits, AnswersWithinTheBoundKeepOneConnection) {
  const std::string unused(64 * 1024, 'x');
  RawServer server([&unused](const RawRequest& req) {
    const std::string line = req.method + " " + req.target;
    if (line == "POST /files") {
      return answer("307 Temporary Redirect", unused, "Location: /in\r\n");
    }
    if (line == "GET /files") return answer("200 OK", R"(["a", "b"])");
    if (line == "GET /files/a") return answer("200 OK", "\"eA==\"" + unused);
    if (line == "GET /files/b") return answer("404 Not Found", unused);
    return answer("200 OK", unused);
  });
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  writeFile(dir / "outbox/up.txt", "hello");
  ::mkdir((dir / "sent").c_str(), 0755);
  RunResult r = runFerry({"-t", "-u", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string log = todaysLog(dir / "logs");
  EXPECT_NE(log.find("[INFO] Create test files finished.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Upload finished.\n"), std::string::npos) << log;
  EXPECT_EQ(readFile(dir / "inbox/a"), "x");
  EXPECT_NE(log.find("[ERROR] Failed to download b: download failed: 404 Not Found\n"),
            std::string::npos);
  EXPECT_EQ(server.requests().size(), 7u);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
