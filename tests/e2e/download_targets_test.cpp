// What a listed name may not overwrite: ferry's own files and folders, and
// an inbox file that another name saved in the same run. Such names are
// refused before any request and stay on the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "formats/base64.h"
#include "param_name.h"
#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

struct Targets : ::testing::Test {
  TempDir dir;
  std::mutex mutex;
  std::string list = "[]";
  RawServer server{[this](const RawRequest& req) {
    std::lock_guard<std::mutex> lock(mutex);
    if (req.method == "GET" && req.target == "/files") return answer("200 OK", list);
    if (req.method == "GET") {
      return answer("200 OK", "\"" + base64::encode("from " + req.target) + "\"");
    }
    return answer("200 OK");
  }};
  void SetUp() override {
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
  }
  std::string log() { return todaysLog(dir / "logs"); }
  std::string refusal(const std::string& name, const std::string& reason) {
    return "[ERROR] Failed to download " + name + ": refused file name \"" + name +
           "\": " + reason + "\n";
  }
};

// The inbox settings under which downloads land in the working folder.
struct InboxSetting {
  const char* name;
  const char* inbox;  // nullptr: the key is left out
};

void PrintTo(const InboxSetting& s, std::ostream* os) { *os << s.name; }

class OwnFiles : public Targets, public ::testing::WithParamInterface<InboxSetting> {};

TEST_P(OwnFiles, AreOutOfTheServersReach) {
  const char* inbox = GetParam().inbox;
  const std::string url = server.url() + "/files";
  if (inbox == nullptr) {
    writeFile(dir / "config.json",
              "{\"url\":\"" + url +
                  "\",\"apiKey\":\"k\",\"outbox\":\"outbox\",\"sent\":\"sent\","
                  "\"logDir\":\"logs\"}");
  } else if (std::string(inbox) == "link") {
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    writeConfig(dir.path(), url, "k", "link");
  } else {
    writeConfig(dir.path(), url, "k", inbox);
  }
  writeFile(dir / "outbox/waiting.txt", "mine");
  writeFile(dir / "sent/done.txt.1", "sent");
  const std::string config = readFile(dir / "config.json");
  ASSERT_EQ(runFerry({}, dir.path()).status, 0);  // the day's log exists
  const std::string logName = listDir(dir / "logs").at(0);
  list = "[\"config.json\", \"/config.json\", \"x/../config.json\", \"logs/" + logName +
         "\", \"outbox/waiting.txt\", \"sent/done.txt.1\", \"sent/new\", \"ok.txt\"]";

  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/ok.txt", "DELETE /files/ok.txt"}));
  EXPECT_EQ(readFile(dir / "ok.txt"), "from /files/ok.txt");
  EXPECT_EQ(readFile(dir / "config.json"), config);
  EXPECT_EQ(readFile(dir / "outbox/waiting.txt"), "mine");
  EXPECT_EQ(listDir(dir / "sent"), std::vector<std::string>{"done.txt.1"});
  EXPECT_EQ(listDir(dir / "logs"), std::vector<std::string>{logName});
  const std::string text = log();
  for (const std::string name : {"config.json", "/config.json", "x/../config.json"}) {
    EXPECT_NE(text.find(refusal(name, "it would replace ferry's own file config.json")),
              std::string::npos)
        << name << "\n"
        << text;
  }
  EXPECT_NE(text.find(refusal("logs/" + logName, "it would be saved in the log folder logs")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(refusal("outbox/waiting.txt", "it would be saved in the outbox outbox")),
            std::string::npos)
      << text;
  for (const std::string name : {"sent/done.txt.1", "sent/new"}) {
    EXPECT_NE(text.find(refusal(name, "it would be saved in the sent folder sent")),
              std::string::npos)
        << text;
  }
  EXPECT_NE(text.find("[INFO] Download finished.\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Inbox, OwnFiles,
                         ::testing::Values(InboxSetting{"Omitted", nullptr},
                                           InboxSetting{"Empty", ""}, InboxSetting{"Dot", "."},
                                           InboxSetting{"LinkToTheWorkingFolder", "link"}),
                         ParamName());

// An outbox or sent folder inside the inbox that does not exist yet is
// still ferry's: a download must not make it and fill it, or the next run
// would send the server's files back as if they were the user's.
TEST_F(Targets, OwnFoldersNotMadeYetAreOutOfReachToo) {
  ::rmdir((dir / "outbox").c_str());
  ::rmdir((dir / "sent").c_str());
  writeConfig(dir.path(), server.url() + "/files", "k", ".");
  list = R"(["outbox/evil.txt", "sent/x.1", "ok.txt"])";
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/ok.txt", "DELETE /files/ok.txt"}));
  EXPECT_FALSE(exists(dir / "outbox"));
  EXPECT_FALSE(exists(dir / "sent"));
  const std::string text = log();
  EXPECT_NE(text.find(refusal("outbox/evil.txt", "it would be saved in the outbox outbox")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(refusal("sent/x.1", "it would be saved in the sent folder sent")),
            std::string::npos)
      << text;
}

// Names that lead to one inbox file: the first one saved wins, the others
// stay on the server for the next run. The same name listed twice is
// fetched twice.
TEST_F(Targets, OneInboxFilePerRun) {
  writeConfig(dir.path(), server.url() + "/files");
  ::mkdir((dir / "inbox").c_str(), 0755);
  ::mkdir((dir / "inbox/a").c_str(), 0755);
  ASSERT_EQ(::symlink("a", (dir / "inbox/l").c_str()), 0);
  list = R"(["a/b", "a/./b", "a//b", "/a/b", "x/../a/b", "l/b", "a/b", "a/c"])";
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/a/b", "DELETE /files/a/b",
                                      "GET /files/a/b", "DELETE /files/a/b", "GET /files/a/c",
                                      "DELETE /files/a/c"}));
  EXPECT_EQ(readFile(dir / "inbox/a/b"), "from /files/a/b");
  EXPECT_EQ(listDir(dir / "inbox/a"), (std::vector<std::string>{"b", "c"}));
  const std::string text = log();
  for (const std::string name : {"a/./b", "a//b", "/a/b", "x/../a/b", "l/b"}) {
    EXPECT_NE(
        text.find(refusal(name, "it would replace inbox/a/b, saved from \"a/b\" in this run")),
        std::string::npos)
        << name << "\n"
        << text;
  }
}

}  // namespace
