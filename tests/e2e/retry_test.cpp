// --retry against the bundled server playing a flaky partner: which
// failures are tried again, how long ferry waits, and what ends the tries.
// The runs use the short-time build, so that every wait passes in moments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// "METHOD path status", one per request the server logged, without the
// client's address.
std::vector<std::string> requestsIn(const std::string& serverLog) {
  std::vector<std::string> lines;
  std::istringstream in(serverLog);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("listening")) continue;
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Retry : public ::testing::Test {
 protected:
  // A server that plays the flaky partner by flakyArgs, and a working
  // folder with a.txt in the outbox and b.txt waiting on the server.
  void start(const std::vector<std::string>& flakyArgs) {
    server = std::make_unique<ExchangeServer>(dir / "server", "k", flakyArgs);
    writeConfig(dir.path(), server->url());
    ::mkdir((dir / "sent").c_str(), 0755);
    writeFile(dir / "outbox/a.txt", "to send");
    writeFile(server->outgoing() + "/b.txt", "to fetch");
  }
  std::string log() { return todaysLog(dir / "logs"); }

  TempDir dir;
  std::unique_ptr<ExchangeServer> server;
};

TEST_F(Retry, TwoServiceUnavailableThenTheFileMovesOnce) {
  start({"--fail-first", "2"});
  RunResult r = runShortTimeFerry({"-u", "--retry", "3"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(server->incoming() + "/a.txt"), "to send");
  EXPECT_TRUE(listDir(dir / "outbox").empty());
  EXPECT_EQ(listDir(dir / "sent").size(), 1u);
  EXPECT_EQ(requestsIn(server->log()),
            (std::vector<std::string>{"POST /files 503", "POST /files 503", "POST /files 200"}));
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(
      text, std::regex("Trying a\\.txt again in [01] s: 503 Service Unavailable \\(try 2 of 4\\)")))
      << text;
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex("Trying a\\.txt again in [0-2] s: 503 Service Unavailable \\(try 3 of 4\\)")))
      << text;
  EXPECT_EQ(count(text, "Trying "), 2);
  EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
}

// Every request of a run passes the same tries: the test request, the
// list, a fetch and a commit each fail once and go through on the next try.
TEST_F(Retry, EveryRequestIsTriedAgainAndNamedInTheLog) {
  start({"--fail-first", "1", "--fail-status", "429"});
  RunResult r = runShortTimeFerry({"-t", "-d", "--retry", "1"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "inbox/b.txt"), "to fetch");
  EXPECT_FALSE(exists(server->outgoing() + "/b.txt"));
  const std::string text = log();
  for (const char* subject : {"the test request", "the list", "b.txt", "test-1.txt"}) {
    EXPECT_NE(text.find(std::string("Trying ") + subject + " again in "), std::string::npos)
        << subject << "\n"
        << text;
  }
  EXPECT_NE(text.find(": 429 Too Many Requests (try 2 of 2)"), std::string::npos) << text;
  // b.txt: once for its fetch and once for its commit.
  EXPECT_EQ(count(text, "Trying b.txt again"), 2) << text;
  EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
}

// The first try's own wait is under a second; a shown wait of 2 s is the
// server's Retry-After.
TEST_F(Retry, RetryAfterInSecondsIsTheLeastWait) {
  start({"--fail-first", "1", "--retry-after", "2"});
  RunResult r = runShortTimeFerry({"-u", "--retry", "1"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(log().find("Trying a.txt again in 2 s: 503 Service Unavailable (try 2 of 2)"),
            std::string::npos)
      << log();
  EXPECT_TRUE(listDir(dir / "outbox").empty());
}

// An HTTP date is counted from the answer's Date: about 40 s from now.
TEST_F(Retry, RetryAfterAsADateCountsFromTheAnswersDate) {
  char date[64];
  const std::time_t later = std::time(nullptr) + 40;
  std::tm tm{};
  ::gmtime_r(&later, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  start({"--fail-first", "1", "--retry-after", date});
  RunResult r = runShortTimeFerry({"-u", "--retry", "1"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(log(), std::regex("Trying a\\.txt again in (3[7-9]|40) s: ")))
      << log();
  EXPECT_TRUE(listDir(dir / "outbox").empty());
}

// A server that asks for more than the budget left (or, without one, more
// than 5 minutes) is not back within the run: the tries end at once.
struct BeyondCase {
  const char* name;
  std::string retryAfter;
  std::vector<std::string> budget;
};

void PrintTo(const BeyondCase& c, std::ostream* os) { *os << c.name; }

class RetryBeyond : public Retry, public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(RetryBeyond, EndsTheTriesAtOnce) {
  const BeyondCase& c = GetParam();
  start({"--fail-first", "5", "--retry-after", c.retryAfter});
  std::vector<std::string> args = {"-u", "--retry", "3"};
  args.insert(args.end(), c.budget.begin(), c.budget.end());
  RunResult r = runShortTimeFerry(args, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsIn(server->log()), std::vector<std::string>{"POST /files 503"});
  EXPECT_EQ(log().find("Trying "), std::string::npos) << log();
  EXPECT_NE(log().find("[ERROR] Failed to upload a.txt: upload failed: 503 Service Unavailable"),
            std::string::npos)
      << log();
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, RetryBeyond,
    ::testing::Values(BeyondCase{"past_retry_max_time", "60", {"--retry-max-time", "30s"}},
                      BeyondCase{"past_max_time", "60", {"--max-time", "30"}},
                      BeyondCase{"past_five_minutes_without_budget", "301", {}}),
    ParamName());

TEST_F(Retry, AStopDuringAWaitEndsTheRunAsStopped) {
  // An hour of the short-time build's seconds is over a minute: far past
  // this test's own limit.
  start({"--fail-first", "5", "--retry-after", "3600"});
  BackgroundRun run(kShortTimeFerry, {"-u", "--retry", "3", "--retry-max-time", "2h"}, dir.path());
  ASSERT_TRUE(waitUntil([&] {
    return log().find("Trying a.txt again in 3600 s") != std::string::npos;
  })) << log();
  ::kill(run.pid(), SIGTERM);
  RunResult r = run.wait(20);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(requestsIn(server->log()), std::vector<std::string>{"POST /files 503"});
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

// An upload whose body went out may have reached the server: a broken
// answer is left to the next run. A list or a fetch broken midway changes
// nothing when asked again.
TEST_F(Retry, ABrokenAnswerIsTriedAgainOnlyForAGet) {
  start({"--drop-first", "1"});
  RunResult r = runShortTimeFerry({"-u", "-d", "--retry", "2"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  EXPECT_EQ(text.find("Trying a.txt again"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERROR] Failed to upload a.txt: "), std::string::npos) << text;
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
  EXPECT_NE(text.find("Trying the list again in "), std::string::npos) << text;
  EXPECT_NE(text.find("Trying b.txt again in "), std::string::npos) << text;
  EXPECT_EQ(readFile(dir / "inbox/b.txt"), "to fetch");
  EXPECT_EQ(count(server->log(), "POST /files"), 1) << server->log();
}

// Two fetches in a row that the server takes and never answers end the
// download as one cause; tried again and answered, neither counts.
TEST_F(Retry, OnlyTheFailureLeftAfterTheTriesEndsTheAction) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "with --retry 1" : "without --retry");
    TempDir work;
    std::mutex mutex;
    std::set<std::string> seen;  // the fetches the server kept silent on
    RawServer server(
        [&](const RawRequest& req, const RawWriter& write) {
          if (req.target == "/files") {
            write(answer("200 OK", R"(["x","y","z"])"));
            return;
          }
          bool first = false;
          {
            std::lock_guard<std::mutex> lock(mutex);
            first = req.method == "GET" && seen.insert(req.target).second;
          }
          // Past ferry's low-speed limit, which then gives up on the answer.
          if (first) std::this_thread::sleep_for(shortRunSeconds(75));
          if (!first) write(answer("200 OK", req.method == "GET" ? R"("eA==")" : ""));
        },
        true);
    writeConfig(work.path(), server.url() + "/files");
    std::vector<std::string> args = {"-d"};
    if (retry) args.insert(args.end(), {"--retry", "1"});
    RunResult r = runShortTimeFerry(args, work.path());
    EXPECT_EQ(r.status, 0);
    const std::string text = todaysLog(work / "logs");
    if (retry) {
      EXPECT_EQ(listDir(work / "inbox"), (std::vector<std::string>{"x", "y", "z"})) << text;
      EXPECT_EQ(count(text, "Trying "), 3) << text;
      EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("files left for the next run"), std::string::npos) << text;
      EXPECT_FALSE(exists(work / "inbox/z"));
    }
  }
}

// Nothing of a request reaches a server that refuses the connection: each
// try says why, and the last failure is the action's, as without --retry.
TEST_F(Retry, ARefusedConnectionIsTriedAgainAndThenFails) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(listener);  // bound, never listening: the port refuses
  writeConfig(dir.path(), "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/files");
  RunResult r = runShortTimeFerry({"-d", "--retry", "2"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(text, std::regex("Trying the list again in [01] s: Couldn't "
                                                 "connect to server.* \\(try 2 of 3\\)")))
      << text;
  EXPECT_NE(text.find("(try 3 of 3)"), std::string::npos) << text;
  EXPECT_EQ(count(text, "Trying "), 2) << text;
  EXPECT_NE(text.find("[ERROR] Download error: "), std::string::npos) << text;
}

// A server that never recovers, and no budget given: the waits grow to 5
// minutes at most, and the tries end once they have taken the default 10
// minutes, long before --retry 30 would. The run is bounded at three times
// that; one whose waits kept doubling would still be waiting then.
TEST_F(Retry, WithoutABudgetTheTriesEndAtTheDefaultOne) {
  start({"--fail-first", "1000"});
  constexpr long kDefaultBudget = 10 * 60;
  BackgroundRun run(kShortTimeFerry, {"-u", "--retry", "30"}, dir.path());
  RunResult r = run.wait(static_cast<int>(shortRunSeconds(3 * kDefaultBudget).count() / 1000) + 5);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> requests = requestsIn(server->log());
  EXPECT_GT(requests.size(), 5u);
  EXPECT_LT(requests.size(), 25u);
  for (const std::string& line : requests) EXPECT_EQ(line, "POST /files 503");
  const std::string text = log();
  EXPECT_EQ(count(text, "Trying a.txt again in "), static_cast<int>(requests.size()) - 1) << text;
  const std::regex shown("Trying a\\.txt again in ([0-9]+) s");
  for (std::sregex_iterator it(text.begin(), text.end(), shown), end; it != end; ++it) {
    EXPECT_LE(std::stoi((*it)[1]), 300) << it->str();
  }
  EXPECT_NE(text.find("[ERROR] Failed to upload a.txt: upload failed: 503 Service Unavailable"),
            std::string::npos)
      << text;
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
}

TEST_F(Retry, WithoutTheOptionEachRequestGoesOnce) {
  start({"--fail-first", "1"});
  RunResult r = runShortTimeFerry({"-u", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsIn(server->log()),
            (std::vector<std::string>{"POST /files 503", "GET /files 503"}));
  EXPECT_EQ(log().find("Trying "), std::string::npos) << log();
}

// A request the server answers before reading its body (a wrong path, a
// wrong key) must not leave that body to be read as the next request on
// the connection.
TEST_F(Retry, TheServerAnswersAWrongPathAlikeEveryTime) {
  start({});
  writeConfig(dir.path(), server->url() + "-wrong");
  writeFile(dir / "outbox/c.txt", std::string(5000, 'c'));
  writeFile(dir / "outbox/d.txt", "d");
  for (int run = 0; run < 3; ++run) runFerry({"-u"}, dir.path());
  const std::vector<std::string> requests = requestsIn(server->log());
  EXPECT_EQ(requests.size(), 9u);
  for (const std::string& line : requests) EXPECT_EQ(line, "POST /files-wrong 404");
}

// A list cut short in the middle of a name, tried again: only the names of
// the whole answer are fetched, each once, though the cut one came in part.
TEST_F(Retry, AListCutMidwayKeepsNothingOfTheFirstTry) {
  TempDir work;
  std::atomic<int> lists{0};
  std::string names = "[";
  for (int i = 0; i < 60000; ++i)
    names += (i > 0 ? ",\"" : "\"") + std::string(18, 'n') + std::to_string(100000 + i) + "\"";
  names += "]";
  RawServer server(
      [&](const RawRequest& req, const RawWriter& write) {
        if (req.target == "/files") {
          if (++lists == 1) {
            write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(names.size()) +
                  "\r\n\r\n" + names.substr(0, names.size() / 2 + 7));
            return;
          }
          write(answer("200 OK", R"(["x","y"])"));
          return;
        }
        write(answer("200 OK", req.method == "GET" ? R"("eA==")" : ""));
      },
      false);
  writeConfig(work.path(), server.url() + "/files");
  RunResult r = runShortTimeFerry({"-d", "--retry", "1"}, work.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lists.load(), 2);
  EXPECT_EQ(listDir(work / "inbox"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(server.countRequests("GET"), 4);
}

}  // namespace
