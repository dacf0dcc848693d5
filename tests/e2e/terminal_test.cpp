// The progress line as a person at a terminal meets it: the built binary on a
// pseudo-terminal against a server held to a slow rate, so that each file's
// transfer takes a few seconds; and its absence where nobody watches.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include "workspace.h"

namespace {

using namespace testing_support;

// About two seconds per file each way: 3 MiB is 4 MiB of base64.
constexpr const char* kRate = "2000000";
constexpr size_t kFileSize = 3 << 20;

struct TerminalRun {
  int status = -1;
  std::string output;  // every byte ferry wrote to the terminal
};

// Runs ferry with standard input, output and error on a new pseudo-terminal
// of 100 columns. Output processing is off, so the bytes arrive as written.
TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::string& dir) {
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    termios mode{};
    ::tcgetattr(STDIN_FILENO, &mode);
    mode.c_oflag &= ~OPOST;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(FERRY_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(FERRY_BINARY, argv.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  char buf[4096];
  // The read fails (EIO) once ferry has ended and closed the terminal.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) run.output.append(buf, n);
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

// The lines a terminal shows for the output: a carriage return goes back to
// the line's start and what follows overwrites what was there.
std::vector<std::string> screenLines(const std::string& output) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : output) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// The messages of the log's lines: "DATE TIME file:line [LEVEL] message".
std::vector<std::string> logMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  return messages;
}

struct Progress : ::testing::Test {
  TempDir dir;
  ExchangeServer server{dir / "server", "k", {"--rate", kRate}};

  void SetUp() override {
    writeConfig(dir.path(), server.url());
    ::mkdir((dir / "sent").c_str(), 0755);
    writeFile(dir / "outbox/outgoing-scan.tiff", std::string(kFileSize, 'u'));
    writeFile(server.outgoing() + "/site-photos.tar", std::string(kFileSize, 'd'));
  }
};

TEST_F(Progress, ShownOnATerminalErasedBeforeEachLogLineAndNeverLogged) {
  TerminalRun run = runOnTerminal({"-u", "-d"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(server.incoming() + "/outgoing-scan.tiff").size(), kFileSize);
  EXPECT_EQ(readFile(dir / "inbox/site-photos.tar").size(), kFileSize);

  // Drawn for each file, in place: after a carriage return, never a newline.
  for (const std::string name : {"outgoing-scan.tiff", "site-photos.tar"}) {
    size_t at = run.output.find("\r" + name + "  ");
    ASSERT_NE(at, std::string::npos) << name << " in:\n" << run.output;
    std::string line = run.output.substr(at + 1, run.output.find('\r', at + 1) - at - 1);
    EXPECT_NE(line.find(" of 3.0 MiB  "), std::string::npos) << line;
    EXPECT_NE(line.find("B/s"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_LT(line.size(), 100u) << line;
  }

  // What stays on the screen is the banner and exactly the log's messages.
  const std::string log = todaysLog(dir / "logs");
  std::vector<std::string> messages = logMessages(log);
  std::vector<std::string> screen = screenLines(run.output);
  ASSERT_EQ(screen.back(), "");  // nothing left after the last line
  screen.pop_back();
  ASSERT_GE(screen.size(), messages.size());
  EXPECT_EQ(std::vector<std::string>(screen.end() - messages.size(), screen.end()), messages)
      << run.output;
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find("B/s"), std::string::npos);
}

TEST_F(Progress, NeverWrittenWhenStandardErrorIsNoTerminal) {
  RunResult r = runFerry({"-u", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "inbox/site-photos.tar").size(), kFileSize);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out.find("B/s"), std::string::npos);
}

}  // namespace
