// A run that fails at start-up, before it could take the lock, still leaves
// its failure in the status file: a broken config.json must show in
// monitoring, not as a run that merely stopped happening.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "param_name.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// What ferry wrote before its series had the folder label: an upgrade
// carries these counters on.
const char kOldFile[] =
    "ferry_runs_total{outcome=\"ok\"} 4\n"
    "ferry_files_total{action=\"upload\",result=\"ok\"} 9\n"
    "ferry_last_success_time_seconds 1000.000\n";

class StartupStatus : public ::testing::Test {
 protected:
  TempDir dir;
  std::string statusFile = dir / "ferry.prom";
  void SetUp() override { writeConfig(dir.path(), "http://127.0.0.1:1/files"); }
  // The sample's line with this folder's label put first.
  std::string sample(const std::string& name, const std::string& labels = "") {
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    return "\n" + name + "{folder=\"" + folder + "\"" + (labels.empty() ? "" : "," + labels) + "} ";
  }
};

struct FailureCase {
  const char* name;
  std::function<void(const std::string& dir)> breakIt;
  std::vector<std::string> args;
  std::vector<std::string> env = {};
};

// A libcurl that refuses a safety option, as ferry checks at its start.
std::vector<std::string> refusingLibcurl() {
  std::vector<std::string> env = preloading(SETOPT_REFUSER);
  env.push_back("FERRY_TEST_REFUSED_OPTION=" +
                std::to_string(static_cast<long>(CURLOPT_SSL_VERIFYPEER)));
  return env;
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public StartupStatus, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, WritesOutcomeFailedAndCarriesTheCounters) {
  const FailureCase& c = GetParam();
  c.breakIt(dir.path());
  writeFile(statusFile, kOldFile);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--status-file", statusFile});
  RunResult r = runFerry(args, dir.path(), c.env);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string text = readFile(statusFile);
  EXPECT_NE(text.find(sample("ferry_run_outcome", "outcome=\"failed\"") + "1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(sample("ferry_runs_total", "outcome=\"failed\"") + "1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(sample("ferry_runs_total", "outcome=\"ok\"") + "4\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(sample("ferry_files_total", "action=\"upload\",result=\"ok\"") + "9\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(sample("ferry_last_success_time_seconds") + "1000.000\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("# ferry run ", 0), 0u) << text;
}

void brokenConfig(const std::string& dir) { writeFile(dir + "/config.json", "{\"url\": "); }

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailure,
    ::testing::Values(
        FailureCase{"broken_config", brokenConfig, {"-u", "-d"}},
        FailureCase{"config_a_folder",
                    [](const std::string& dir) {
                      ::unlink((dir + "/config.json").c_str());
                      ::mkdir((dir + "/config.json").c_str(), 0700);
                    },
                    {"-d"}},
        FailureCase{"log_folder_missing_in_config",
                    [](const std::string& dir) {
                      writeConfig(dir, "http://127.0.0.1:1/files", "k", "inbox", "outbox", "sent",
                                  "");
                    },
                    {"-t"}},
        FailureCase{"log_cannot_be_opened",
                    [](const std::string& dir) { writeFile(dir + "/logs", "a file"); },
                    {"-u"}},
        FailureCase{"max_time_malformed", [](const std::string&) {}, {"-u", "--max-time", "5x"}},
        FailureCase{"http_library_refuses_an_option",
                    [](const std::string&) {},
                    {"-d"},
                    refusingLibcurl()}),
    ParamName());

// Another run holds the lock: the file is that run's to write, whatever
// this one's config.json says.
TEST_F(StartupStatus, LeavesTheFileAloneWhileAnotherRunHoldsTheLock) {
  brokenConfig(dir.path());
  writeFile(statusFile, kOldFile);
  const int fd = ::open((dir / "ferry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(runFerry({"-u", "--status-file", statusFile}, dir.path()).status, 1);
  ::close(fd);
  EXPECT_EQ(readFile(statusFile), kOldFile);
}

// Runs that would not have written the file at their end do not at start-up
// either: no action, a dry run, a key update. A path in config.json's place
// is refused, and config.json stays as it was.
TEST_F(StartupStatus, OnlyRunsWithAnActionWriteIt) {
  brokenConfig(dir.path());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-n", "-u"}, {"-k", "new"}}) {
    std::vector<std::string> withFile = args;
    withFile.insert(withFile.end(), {"--status-file", statusFile});
    EXPECT_EQ(runFerry(withFile, dir.path()).status, 1);
    EXPECT_FALSE(exists(statusFile)) << args.size();
  }
  EXPECT_EQ(runFerry({"-u", "--status-file", "config.json"}, dir.path()).status, 1);
  EXPECT_EQ(readFile(dir / "config.json"), "{\"url\": ");
}

}  // namespace
