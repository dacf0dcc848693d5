// The rules the upload and the download share, through the actions against
// a scripted exchange: a failure of one file goes on, one cause that would
// meet every file ends the action, and a stop ends it where the rules say.
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "actions_fixture.h"

namespace {

// The actions' fixture, named for what these cases prove.
using FileLoopTest = testing_support::ActionsTest;
using testing_support::listDir;
using testing_support::writeFile;

// Scripted failures, and what the action does about them: a failure of one
// file goes on to the next; one that cannot depend on the file ends the
// action; one that may (a 401, no answer) ends it when the next file meets
// the same, and a 401 does so only while no request was answered with 200
// using the key.
struct FailureCase {
  const char* what;
  bool upload;  // else download
  std::vector<std::string> failingRequests;
  // Their answer; plain fields, since g++ 12 warns wrongly (maybe-uninitialized)
  // about a table of records that hold a Status.
  Status::Code code;
  long httpStatus;  // 0: none came
  const char* failure;
  std::vector<std::string> requests;
  const char* actionError;          // "" when the action succeeds
  std::vector<std::string> errors;  // the ERROR entries
  std::vector<std::string> left;    // in the outbox after an upload, the inbox after a download
};

TEST_F(FileLoopTest, OneFileFailureGoesOnAndAnEveryFileFailureEndsTheAction) {
  constexpr auto kRefused = Status::Code::Refused;
  constexpr auto kUnreachable = Status::Code::Unreachable;
  constexpr auto kNoAnswer = Status::Code::NoAnswer;
  const char* const kSilent = "Timeout was reached: Operation too slow";
  const FailureCase cases[] = {
      {"upload refused for one file",
       true,
       {"upload a.txt"},
       kRefused,
       500,
       "upload failed: 500 Internal Server Error",
       {"upload a.txt", "upload b.txt", "upload c.txt"},
       "",
       {"[ERROR] Failed to upload a.txt: upload failed: 500 Internal Server Error"},
       {"a.txt"}},
      {"upload with the key refused for one file",
       true,
       {"upload a.txt"},
       kRefused,
       401,
       "upload failed: 401 Unauthorized",
       {"upload a.txt", "upload b.txt", "upload c.txt"},
       "",
       {"[ERROR] Failed to upload a.txt: upload failed: 401 Unauthorized"},
       {"a.txt"}},
      {"upload with the key refused for two files in a row",
       true,
       {"upload a.txt", "upload b.txt"},
       kRefused,
       401,
       "upload failed: 401 Unauthorized",
       {"upload a.txt", "upload b.txt"},
       "upload failed: 401 Unauthorized; 3 files left for the next run",
       {"[ERROR] Failed to upload a.txt: upload failed: 401 Unauthorized",
        "[ERROR] Failed to upload b.txt: upload failed: 401 Unauthorized"},
       {"a.txt", "b.txt", "c.txt"}},
      {"upload with the key refused for two files in a row after an accepted one",
       true,
       {"upload b.txt", "upload c.txt"},
       kRefused,
       401,
       "upload failed: 401 Unauthorized",
       {"upload a.txt", "upload b.txt", "upload c.txt"},
       "",
       {"[ERROR] Failed to upload b.txt: upload failed: 401 Unauthorized",
        "[ERROR] Failed to upload c.txt: upload failed: 401 Unauthorized"},
       {"b.txt", "c.txt"}},
      {"upload with the key refused for two files apart",
       true,
       {"upload a.txt", "upload c.txt"},
       kRefused,
       401,
       "upload failed: 401 Unauthorized",
       {"upload a.txt", "upload b.txt", "upload c.txt"},
       "",
       {"[ERROR] Failed to upload a.txt: upload failed: 401 Unauthorized",
        "[ERROR] Failed to upload c.txt: upload failed: 401 Unauthorized"},
       {"a.txt", "c.txt"}},
      {"upload that fails on the second file",
       true,
       {"upload b.txt"},
       kUnreachable,
       0,
       "Couldn't connect to server",
       {"upload a.txt", "upload b.txt"},
       "Couldn't connect to server; 2 files left for the next run",
       {"[ERROR] Failed to upload b.txt: Couldn't connect to server"},
       {"b.txt", "c.txt"}},
      {"upload unanswered twice",
       true,
       {"upload a.txt", "upload b.txt", "upload c.txt"},
       kNoAnswer,
       0,
       kSilent,
       {"upload a.txt", "upload b.txt"},
       "Timeout was reached: Operation too slow; 3 files left for the next run",
       {"[ERROR] Failed to upload a.txt: Timeout was reached: Operation too slow",
        "[ERROR] Failed to upload b.txt: Timeout was reached: Operation too slow"},
       {"a.txt", "b.txt", "c.txt"}},
      {"fetch refused for one file",
       false,
       {"fetch a.txt"},
       kRefused,
       404,
       "download failed: 404 Not Found",
       {"list", "fetch a.txt", "fetch b.txt", "commit b.txt", "fetch c.txt", "commit c.txt"},
       "",
       {"[ERROR] Failed to download a.txt: download failed: 404 Not Found"},
       {"b.txt", "c.txt"}},
      {"fetch with the key refused for one file",
       false,
       {"fetch b.txt"},
       kRefused,
       401,
       "download failed: 401 Unauthorized",
       {"list", "fetch a.txt", "commit a.txt", "fetch b.txt", "fetch c.txt", "commit c.txt"},
       "",
       {"[ERROR] Failed to download b.txt: download failed: 401 Unauthorized"},
       {"a.txt", "c.txt"}},
      {"fetch with the key refused for two files in a row after the list",
       false,
       {"fetch a.txt", "fetch b.txt"},
       kRefused,
       401,
       "download failed: 401 Unauthorized",
       {"list", "fetch a.txt", "fetch b.txt", "fetch c.txt", "commit c.txt"},
       "",
       {"[ERROR] Failed to download a.txt: download failed: 401 Unauthorized",
        "[ERROR] Failed to download b.txt: download failed: 401 Unauthorized"},
       {"c.txt"}},
      {"fetch without a connection",
       false,
       {"fetch a.txt"},
       kUnreachable,
       0,
       "Couldn't connect to server",
       {"list", "fetch a.txt"},
       "Couldn't connect to server; 3 files left for the next run",
       {"[ERROR] Failed to download a.txt: Couldn't connect to server"},
       {}},
      {"fetch unanswered twice",
       false,
       {"fetch a.txt", "fetch b.txt", "fetch c.txt"},
       kNoAnswer,
       0,
       kSilent,
       {"list", "fetch a.txt", "fetch b.txt"},
       "Timeout was reached: Operation too slow; 3 files left for the next run",
       {"[ERROR] Failed to download a.txt: Timeout was reached: Operation too slow",
        "[ERROR] Failed to download b.txt: Timeout was reached: Operation too slow"},
       {}},
      {"commit refused for one file",
       false,
       {"commit b.txt"},
       kRefused,
       500,
       "deleting failed: 500 Internal Server Error",
       {"list", "fetch a.txt", "commit a.txt", "fetch b.txt", "commit b.txt", "fetch c.txt",
        "commit c.txt"},
       "",
       {"[ERROR] Failed to delete b.txt after download: deleting failed: 500 Internal Server "
        "Error"},
       {"a.txt", "b.txt", "c.txt"}},
      {"commit with the key refused for every file after the list: each stays saved",
       false,
       {"commit a.txt", "commit b.txt", "commit c.txt"},
       kRefused,
       401,
       "deleting failed: 401 Unauthorized",
       {"list", "fetch a.txt", "commit a.txt", "fetch b.txt", "commit b.txt", "fetch c.txt",
        "commit c.txt"},
       "",
       {"[ERROR] Failed to delete a.txt after download: deleting failed: 401 Unauthorized",
        "[ERROR] Failed to delete b.txt after download: deleting failed: 401 Unauthorized",
        "[ERROR] Failed to delete c.txt after download: deleting failed: 401 Unauthorized"},
       {"a.txt", "b.txt", "c.txt"}},
      {"commit unanswered twice: the saved files stay saved",
       false,
       {"commit a.txt", "commit b.txt", "commit c.txt"},
       kNoAnswer,
       0,
       kSilent,
       {"list", "fetch a.txt", "commit a.txt", "fetch b.txt", "commit b.txt"},
       "Timeout was reached: Operation too slow; 3 files left for the next run",
       {"[ERROR] Failed to delete a.txt after download: Timeout was reached: Operation too slow",
        "[ERROR] Failed to delete b.txt after download: Timeout was reached: Operation too slow"},
       {"a.txt", "b.txt"}},
      {"list refused",
       false,
       {"list"},
       kRefused,
       401,
       "list download failed: 401 Unauthorized",
       {"list"},
       "list download failed: 401 Unauthorized",
       {},
       {}},
  };
  int n = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    enter("case" + std::to_string(++n));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      if (c.upload) writeFile(std::string("outbox/") + name, name);
      exchange.served[name] = name;
    }
    exchange.listed = {"a.txt", "b.txt", "c.txt"};
    for (const std::string& request : c.failingRequests) {
      exchange.answers[request] = {Status::answered(c.failure, c.code, c.httpStatus)};
    }

    Status st =
        c.upload ? uploadAll(run, exchange, folders, {}) : downloadAll(run, exchange, folders, {});
    EXPECT_EQ(st.message(), c.actionError);
    EXPECT_EQ(exchange.requests, c.requests);
    EXPECT_EQ(errors(), c.errors);
    EXPECT_EQ(listDir(c.upload ? "outbox" : "inbox"), c.left);
  }
}

// A refused key and a request never answered are two causes: one of each
// in a row ends nothing.
TEST_F(FileLoopTest, DifferentRepeatedCausesInARowDoNotEndTheAction) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    writeFile(std::string("outbox/") + name, name);
  exchange.answers["upload a.txt"] = {
      Status::answered("upload failed: 401 Unauthorized", Status::Code::Refused, 401)};
  exchange.answers["upload b.txt"] = {
      Status::error("Timeout was reached: Operation too slow", Status::Code::NoAnswer)};
  ASSERT_TRUE(uploadAll(run, exchange, folders, {}).ok());
  EXPECT_EQ(exchange.requests,
            (std::vector<std::string>{"upload a.txt", "upload b.txt", "upload c.txt"}));
  EXPECT_EQ(listDir("outbox"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A stop that comes during one request: the action ends as stopped, what
// was done stays done, and nothing further is asked of the server.
struct StopCase {
  const char* what;
  bool upload;  // else download
  const char* stoppedRequest;
  bool abandoned;  // the stop broke the request off; else its answer came whole
  std::vector<std::string> requests;
  std::vector<std::string> errors;  // the ERROR entries
  std::vector<std::string> done;    // in sent after an upload, the inbox after a download
  std::vector<std::string> left;    // in the outbox after an upload
  uint64_t okFiles;                 // counted as sent or saved; none counts as failed
};

TEST_F(FileLoopTest, StopMidRunEndsTheActionAsStoppedAndLeavesTheRest) {
  const StopCase cases[] = {
      {"upload broken off",
       true,
       "upload b.txt",
       true,
       {"upload a.txt", "upload b.txt"},
       {"[ERROR] Failed to upload b.txt: stopped by SIGTERM"},
       {"a.txt"},
       {"b.txt", "c.txt"},
       1},
      {"upload answered: the server has the file, which moves",
       true,
       "upload b.txt",
       false,
       {"upload a.txt", "upload b.txt"},
       {},
       {"a.txt", "b.txt"},
       {"c.txt"},
       2},
      {"fetch broken off",
       false,
       "fetch b.txt",
       true,
       {"list", "fetch a.txt", "commit a.txt", "fetch b.txt"},
       {"[ERROR] Failed to download b.txt: stopped by SIGTERM"},
       {"a.txt"},
       {},
       1},
      {"fetch answered whole: the file is not saved, nor committed",
       false,
       "fetch b.txt",
       false,
       {"list", "fetch a.txt", "commit a.txt", "fetch b.txt"},
       {"[ERROR] Failed to download b.txt: stopped by SIGTERM"},
       {"a.txt"},
       {},
       1},
      {"commit answered: the next file waits",
       false,
       "commit a.txt",
       false,
       {"list", "fetch a.txt", "commit a.txt"},
       {},
       {"a.txt"},
       {},
       1},
  };
  int n = 0;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    enter("stop" + std::to_string(++n));
    const tally::Action action = c.upload ? tally::Action::Upload : tally::Action::Download;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      if (c.upload) writeFile(std::string("outbox/") + name, name);
      exchange.served[name] = name;
    }
    exchange.listed = {"a.txt", "b.txt", "c.txt"};
    exchange.answers[c.stoppedRequest] = {
        c.abandoned ? Status::error("", Status::Code::Stopped) : Status(), true};
    Status st =
        c.upload ? uploadAll(run, exchange, folders, {}) : downloadAll(run, exchange, folders, {});
    EXPECT_TRUE(st.is(Status::Code::Stopped)) << st.message();
    EXPECT_EQ(st.message(), "stopped by SIGTERM");
    EXPECT_EQ(exchange.requests, c.requests);
    EXPECT_EQ(errors(), c.errors);
    EXPECT_EQ(c.upload ? sentNames() : listDir("inbox"), c.done);
    if (c.upload) {
      EXPECT_EQ(listDir("outbox"), c.left);
    }
    for (const std::string& entry : log()) {
      EXPECT_EQ(entry.find("finished."), std::string::npos) << entry;
    }
    // A file the stop broke off counts neither as done nor as failed.
    EXPECT_EQ(testRun.tally().counted(action, true).files, c.okFiles);
    EXPECT_EQ(testRun.tally().counted(action, false).files, 0u);
  }
}

}  // namespace
