// The actions against a scripted exchange: which requests they make in
// which order, what they log, which files move or are saved.
#include "actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "actions_fixture.h"

namespace {

using testing_support::ActionsTest;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::writeFile;

// b.txt is created first, so the expected order cannot come from the order of creation.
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

// Each commit must follow its own file's fetch and come before the next fetch. The log also puts
// "File saved" ahead of the commit, so a file is not committed before it is stored.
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
  // Nothing in this test creates inbox/sub, so the download has to make the folder itself.
  EXPECT_EQ(readFile("inbox/sub/b.txt"), "second");
}

TEST_F(ActionsTest, TestFilesRequestLogsItsEndOnlyOnSuccess) {
  ASSERT_TRUE(createTestFiles(run, exchange).ok());
  // The first call ran without a scripted answer and succeeded; from here on the request is
  // refused.
  exchange.answers["test"] = {
      Status::answered("create test files failed: 403 Forbidden", Status::Code::Refused, 403)};
  Status st = createTestFiles(run, exchange);
  EXPECT_EQ(st.message(), "create test files failed: 403 Forbidden");
  EXPECT_EQ(exchange.requests, (std::vector<std::string>{"test", "test"}));
  // The log covers both calls: the first wrote a start and an end, the refused one only its start.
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
    // Runs once inbox exists and puts something at inbox/sub that keeps sub/a.txt from being
    // written there.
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
    // mkdir fails if inbox already exists, so each round needs a place of its own. The request
    // list and the log are likewise expected to start empty.
    enter("write" + std::to_string(++n));
    ASSERT_EQ(::mkdir("inbox", 0755), 0);
    c.makeSubUnusable();
    exchange.listed = {"sub/a.txt", "b.txt"};
    exchange.served = {{"sub/a.txt", "first"}, {"b.txt", "second"}};
    // The action as a whole still succeeds: a write failure costs that one file.
    ASSERT_TRUE(downloadAll(run, exchange, folders, {}).ok());
    // There is no commit for sub/a.txt, because a file that was not saved must not be reported as
    // fetched.
    EXPECT_EQ(exchange.requests,
              (std::vector<std::string>{"list", "fetch sub/a.txt", "fetch b.txt", "commit b.txt"}));
    const std::vector<std::string> entries = log();
    // Three entries for the failed file, three for b.txt and the closing one; a failure reported
    // twice would change the count. This is an ASSERT because the entries are indexed up to 6
    // below.
    ASSERT_EQ(entries.size(), 7u) << ::testing::PrintToString(entries);
    EXPECT_EQ(entries[0], "[INFO] Downloading file: sub/a.txt");
    const std::string writeEntry = "[ERROR] Failed to write inbox/sub/a.txt: ";
    // rfind from position 0 matches only at the start of the entry. The check has to be fatal,
    // since substr below would throw on an entry shorter than the prefix.
    ASSERT_EQ(entries[1].rfind(writeEntry, 0), 0u) << entries[1];
    const std::string cause = entries[1].substr(writeEntry.size());
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    // The download entry must repeat the cause word for word, so it is compared with the text cut
    // from the write entry.
    EXPECT_EQ(entries[2], "[ERROR] Failed to download sub/a.txt: " + cause);
    EXPECT_EQ(entries[3], "[INFO] Downloading file: b.txt");
    EXPECT_EQ(entries[6], "[INFO] Download finished.");
    EXPECT_EQ(readFile("inbox/b.txt"), "second");
  }
}

// A stop between the request and the end of the test-file action still
// ends it as stopped, so that the run ends by it.
TEST_F(ActionsTest, TestFilesRequestEndsAsStoppedWhenAStopCameMeanwhile) {
  // The scripted status itself is a success, so the Stopped result shows that the stop outranks
  // it.
  exchange.answers["test"] = {Status(), true};
  EXPECT_TRUE(createTestFiles(run, exchange).is(Status::Code::Stopped));
}

}  // namespace
