// The actions' tests: a working folder of their own with an outbox and a
// sent folder, a run of their own, a scripted exchange, and the log's
// entries as "[LEVEL] message".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_exchange.h"
#include "formats/settings.h"
#include "test_run.h"
#include "workspace.h"

namespace testing_support {

struct ActionsTest : ::testing::Test {
  TempDir dir;
  KeepWorkingFolder keep;  // gone before dir
  const Folders folders{"inbox", "outbox", "sent", "logs"};
  TestRun testRun;
  ::Run& run = testRun.run();
  FakeExchange exchange{testRun};

  void SetUp() override {
    ASSERT_NE(keep.path(), "");
    enter("run");
  }

  // Starts afresh in the working folder dir/name: its own outbox, sent
  // folder and log, a new exchange, no stop.
  void enter(const std::string& name) {
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    ASSERT_EQ(::chdir((dir / name).c_str()), 0);
    ::mkdir("outbox", 0755);
    ::mkdir("sent", 0755);
    testRun.restart("log");
    exchange = FakeExchange(testRun);
  }

  static std::vector<std::string> log() {
    static const std::regex kEntry(R"(^\S+ \S+ \S+ (\[(INFO|ERROR)\] .*)$)");
    std::vector<std::string> entries;
    std::istringstream text(readFile("log"));
    for (std::string line; std::getline(text, line);) {
      std::smatch m;
      entries.push_back(std::regex_match(line, m, kEntry) ? m[1].str() : "unparsed: " + line);
    }
    return entries;
  }

  static std::vector<std::string> errors() {
    std::vector<std::string> found;
    for (const std::string& entry : log()) {
      if (entry.rfind("[ERROR]", 0) == 0) found.push_back(entry);
    }
    return found;
  }

  // The names in the sent folder without their ".UUID".
  static std::vector<std::string> sentNames() {
    std::vector<std::string> names;
    for (const std::string& name : listDir("sent"))
      names.push_back(name.substr(0, name.rfind('.')));
    return names;
  }
};

}  // namespace testing_support
