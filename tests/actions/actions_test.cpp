// The actions against a scripted exchange: which requests they make in
// which order, what they log, which files move or are saved.
#include "actions/actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "files/files.h"

namespace {

using testing_support::ActionsTest;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::writeFile;

TEST_F(ActionsTest, UploadSendsEachFileInNameOrderAndMovesItIntoSent) {
  writeFile("outbox/b.txt", "second");
  writeFile("outbox/a.txt", "first");
  ASSERT_TRUE(uploadAll(run, exchange, folders, {}).ok());
  EXPECT_EQ(exchange.requests, (std::vector<std::string>{"upload a.txt", "upload b.txt"}));
  EXPECT_EQ(log(),
            (std::vector<std::string>{"[INFO] Uploading outbox/a.txt",
                                      "[INFO] Uploading outbox/b.txt", "[INFO] Upload finished."}));
  EXPECT_EQ(listDir("outbox"), std::vector<std::string>{});
  EXPECT_EQ(sentNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(exchange.uploaded["a.txt"], "first");
  EXPECT_EQ(exchange.uploaded["b.txt"], "second");
}

// Only claim names, ferry's own: a claim is the one entry a producer never
// writes.
bool onlyClaims(const std::vector<std::string>& entries) {
  std::string name;
  for (const std::string& entry : entries) {
    if (!isClaimName(entry, &name)) return false;
  }
  return true;
}

// While the server takes a file, the next one is claimed already, so that
// its claim does not wait for the answer; one the upload does not reach
// goes back under its name.
TEST_F(ActionsTest, UploadClaimsTheNextFileWhileTheServerTakesOne) {
  writeFile("outbox/a.txt", "first");
  writeFile("outbox/b.txt", "second");
  writeFile("outbox/c.txt", "third");
  std::map<std::string, std::vector<std::string>> outboxAtAnswer;
  exchange.answerComes = [&](const std::string& name) { outboxAtAnswer[name] = listDir("outbox"); };
  ASSERT_TRUE(uploadAll(run, exchange, folders, {}).ok());
  EXPECT_EQ(outboxAtAnswer["a.txt"].size(), 3u);  // a's and b's claims, and c
  EXPECT_EQ(outboxAtAnswer["b.txt"].size(), 2u);  // b's and c's claims
  EXPECT_TRUE(onlyClaims(outboxAtAnswer["b.txt"]));
  EXPECT_EQ(sentNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(exchange.uploaded["b.txt"], "second");

  // A stop while a is sent: a moves, b was claimed ahead and goes back.
  enter("stopped");
  writeFile("outbox/a.txt", "first");
  writeFile("outbox/b.txt", "second");
  exchange.answers["upload a.txt"] = {Status(), true};
  EXPECT_TRUE(uploadAll(run, exchange, folders, {}).is(Status::Code::Stopped));
  EXPECT_EQ(exchange.requests, std::vector<std::string>{"upload a.txt"});
  EXPECT_EQ(sentNames(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(listDir("outbox"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(readFile("outbox/b.txt"), "second");
}

// A killed run's claim of a name is sent before the newer file of that
// name, which is not claimed while the older one is out: should the older
// one fail and go back, it would find its name free and take it, and the
// next run would send it after the newer one.
TEST_F(ActionsTest, UploadClaimsNoFileAheadUnderTheNameInFlight) {
  writeFile("outbox/.ferry-claim-0123456789abcdef-a.txt", "older");
  writeFile("outbox/a.txt", "newer");
  exchange.answers["upload a.txt"] = {
      Status::answered("upload failed: 500 Internal Server Error", Status::Code::Refused, 500)};
  // Each file's failure is its own: the upload goes on and ends.
  EXPECT_TRUE(uploadAll(run, exchange, folders, {}).ok());
  EXPECT_EQ(exchange.requests, (std::vector<std::string>{"upload a.txt", "upload a.txt"}));
  EXPECT_EQ(readFile("outbox/a.txt"), "newer");
  std::vector<std::string> claims;
  for (const std::string& entry : listDir("outbox")) {
    if (entry != "a.txt") claims.push_back(entry);
  }
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_TRUE(onlyClaims(claims));
  EXPECT_EQ(readFile("outbox/" + claims[0]), "older");  // the next run sends it first
}

TEST_F(ActionsTest, DownloadSavesThenCommitsEachListedFile) {
  exchange.listed = {"a.txt", "sub/b.txt"};
  exchange.served = {{"a.txt", "first"}, {"sub/b.txt", "second"}};
  ASSERT_TRUE(downloadAll(run, exchange, folders, {"config.json"}).ok());
  EXPECT_EQ(exchange.requests, (std::vector<std::string>{"list", "fetch a.txt", "commit a.txt",
                                                         "fetch sub/b.txt", "commit sub/b.txt"}));
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "[INFO] Downloading file: a.txt", "[INFO] File saved: inbox/a.txt",
                "[INFO] Committing download of file: a.txt", "[INFO] Downloading file: sub/b.txt",
                "[INFO] File saved: inbox/sub/b.txt",
                "[INFO] Committing download of file: sub/b.txt", "[INFO] Download finished."}));
  EXPECT_EQ(readFile("inbox/a.txt"), "first");
  EXPECT_EQ(readFile("inbox/sub/b.txt"), "second");
}

TEST_F(ActionsTest, TestFilesRequestLogsItsEndOnlyOnSuccess) {
  ASSERT_TRUE(createTestFiles(run, exchange).ok());
  exchange.answers["test"] = {
      Status::answered("create test files failed: 403 Forbidden", Status::Code::Refused, 403)};
  Status st = createTestFiles(run, exchange);
  EXPECT_EQ(st.message(), "create test files failed: 403 Forbidden");
  EXPECT_EQ(exchange.requests, (std::vector<std::string>{"test", "test"}));
  EXPECT_EQ(log(), (std::vector<std::string>{"[INFO] Create test files",
                                             "[INFO] Create test files finished.",
                                             "[INFO] Create test files"}));
}

// A file that cannot be written fails once, as a write failure: one entry
// says what could not be written, one that the file failed; the next file
// goes on.
TEST_F(ActionsTest, DownloadThatCannotBeWrittenIsAWriteFailureOnce) {
  struct Case {
    const char* what;
    std::function<void()> makeSubUnusable;
    const char* cause;  // part of the message
  };
  const Case cases[] = {
      {"a file where the folder would go", [] { writeFile("inbox/sub", "x"); }, "Not a directory"},
      {"a link that leads out of the inbox", [] { ASSERT_EQ(::symlink("..", "inbox/sub"), 0); },
       "a symbolic link leads out of inbox"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enter("write" + std::to_string(++n));
    ASSERT_EQ(::mkdir("inbox", 0755), 0);
    c.makeSubUnusable();
    exchange.listed = {"sub/a.txt", "b.txt"};
    exchange.served = {{"sub/a.txt", "first"}, {"b.txt", "second"}};
    ASSERT_TRUE(downloadAll(run, exchange, folders, {}).ok());
    EXPECT_EQ(exchange.requests,
              (std::vector<std::string>{"list", "fetch sub/a.txt", "fetch b.txt", "commit b.txt"}));
    const std::vector<std::string> entries = log();
    ASSERT_EQ(entries.size(), 7u) << ::testing::PrintToString(entries);
    EXPECT_EQ(entries[0], "[INFO] Downloading file: sub/a.txt");
    const std::string writeEntry = "[ERROR] Failed to write inbox/sub/a.txt: ";
    ASSERT_EQ(entries[1].rfind(writeEntry, 0), 0u) << entries[1];
    const std::string cause = entries[1].substr(writeEntry.size());
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    EXPECT_EQ(entries[2], "[ERROR] Failed to download sub/a.txt: " + cause);
    EXPECT_EQ(entries[3], "[INFO] Downloading file: b.txt");
    EXPECT_EQ(entries[6], "[INFO] Download finished.");
    EXPECT_EQ(readFile("inbox/b.txt"), "second");
  }
}

// A stop between the request and the end of the test-file action still
// ends it as stopped, so that the run ends by it.
TEST_F(ActionsTest, TestFilesRequestEndsAsStoppedWhenAStopCameMeanwhile) {
  exchange.answers["test"] = {Status(), true};
  EXPECT_TRUE(createTestFiles(run, exchange).is(Status::Code::Stopped));
}

}  // namespace
