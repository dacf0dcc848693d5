// The whole exchange against the bundled server, and the server's own
// guards.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <random>
#include <set>
#include <sstream>

#include "workspace.h"

namespace {

using namespace testing_support;

// Collects the text before the first space of each log line, taken as the client's port. The set
// drops repeats, so a size of one means that all logged requests came from the same port, as over
// one kept connection.
std::set<std::string> clientPorts(const std::string& serverLog) {
  std::set<std::string> ports;
  std::istringstream in(serverLog);
  for (std::string line; std::getline(in, line);) ports.insert(line.substr(0, line.find(' ')));
  return ports;
}

TEST(Exchange, TestUploadDownloadOverOneConnection) {
  TempDir dir;
  ExchangeServer server(dir / "server", "the-key");
  writeConfig(dir.path(), server.url(), "the-key");
  ::mkdir((dir / "sent").c_str(), 0755);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(1);
  std::string binary(300001, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  writeFile(dir / "outbox/data.bin", binary);
  writeFile(dir / "outbox/note & memo.txt", "hello");
  writeFile(server.outgoing() + "/reports/2025.csv", "a,b\n1,2\n");

  // The flags stand in another order than the work: the log positions checked below must show test
  // files, then upload, then download.
  RunResult r = runFerry({"-d", "-t", "-u"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(server.incoming() + "/data.bin"), binary);
  EXPECT_EQ(readFile(server.incoming() + "/note & memo.txt"), "hello");
  EXPECT_TRUE(listDir(dir / "outbox").empty());
  EXPECT_EQ(listDir(dir / "sent").size(), 2u);
  EXPECT_EQ(readFile(dir / "inbox/reports/2025.csv"), "a,b\n1,2\n");
  // The test files that -t creates come back in the same run, which needs their creation to
  // precede the download.
  EXPECT_EQ(listDir(dir / "inbox"),
            (std::vector<std::string>{"reports", "test-1.txt", "test-2.txt", "test-3.txt"}));
  EXPECT_EQ(listDir(server.outgoing()), std::vector<std::string>{"reports"});  // all committed
  const std::string log = todaysLog(dir / "logs");
  size_t test = log.find("Create test files finished."), up = log.find("Upload finished."),
         down = log.find("Download finished.");
  // A missing text gives npos, the largest size_t. A missing "Upload finished." passes here but
  // fails the next check; a missing "Download finished." passes both, hence the third.
  EXPECT_LT(test, up);
  EXPECT_LT(up, down);
  EXPECT_NE(down, std::string::npos);
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_EQ(clientPorts(server.log()).size(), 1u) << server.log();
}

// Names that hold URL syntax are fetched and committed like any other.
TEST(Exchange, NamesWithUrlSyntaxAreExchangedWhole) {
  TempDir dir;
  ExchangeServer server(dir / "server", "k");
  writeConfig(dir.path(), server.url());
  // Listed in byte order, as the inbox listing is compared whole. Decoding "A%41.txt" once too
  // often yields "AA.txt", which exists too, so a mix-up would go unnoticed without distinct
  // contents.
  const std::vector<std::string> names = {"50%.txt",         "A%41.txt", "AA.txt", "a b.txt",
                                          "caf\xC3\xA9.txt", "h#1.txt",  "q?x.txt"};
  for (const std::string& name : names) writeFile(server.outgoing() + "/" + name, name);
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(listDir(dir / "inbox"), names);
  for (const std::string& name : names) EXPECT_EQ(readFile(dir / ("inbox/" + name)), name);
  EXPECT_TRUE(listDir(server.outgoing()).empty());
  EXPECT_EQ(todaysLog(dir / "logs").find("[ERROR]"), std::string::npos);
}

TEST(Exchange, WrongKeyIsRefused) {
  TempDir dir;
  ExchangeServer server(dir / "server", "right");
  writeConfig(dir.path(), server.url(), "wrong");
  writeFile(server.outgoing() + "/a", "x");
  runFerry({"-t", "-d"}, dir.path());
  const std::string log = todaysLog(dir / "logs");
  // Each step logs its own refusal: the failed creation of test files does not keep the download
  // from being tried.
  EXPECT_NE(log.find("create test files failed: 401 Unauthorized"), std::string::npos);
  EXPECT_NE(log.find("Download error: list download failed: 401 Unauthorized."), std::string::npos);
  EXPECT_TRUE(exists(server.outgoing() + "/a"));
}

TEST(Exchange, ServerRefusesNamesThatLeaveItsStorage) {
  TempDir dir;
  ExchangeServer server(dir / "server", "k");
  writeFile(dir / "server/secret", "not for clients");
  const std::string url = server.url();
  // Cuts the URL's last path segment, since httplib's client takes only scheme, host and port; the
  // paths below start at the root.
  httplib::Client client(url.substr(0, url.rfind('/')));
  httplib::Headers auth = {{"Authorization", "Bearer k"}};
  // Plain dots, the same dots percent-encoded, and a double slash that leaves an absolute path
  // after "/files/".
  for (const std::string path :
       {"/files/../secret", "/files/%2E%2E/secret", "/files//etc/passwd"}) {
    auto got = client.Get(path.c_str(), auth);
    // A request without a response gives an empty result, which must not be dereferenced below.
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, 404) << path;
    auto deleted = client.Delete(path.c_str(), auth);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 404) << path;
  }
  // Here the name travels in the JSON body, not in the path, and the refusal is 400 instead of
  // 404.
  auto posted =
      client.Post("/files", auth, R"({"name":"../escaped","content":"eA=="})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 400);
  EXPECT_FALSE(exists(dir / "server/escaped"));
  EXPECT_EQ(readFile(dir / "server/secret"), "not for clients");
  EXPECT_TRUE(listDir(server.incoming()).empty());
}

}  // namespace
