// A program run in the background, so a test can signal, freeze and inspect
// it while it works. Standard output and error go to one file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
        const std::string& outputPath);
  // A child still running is killed: a failed test never leaves one behind.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();  // reaps the child when it has ended
  // Waits at most `limit`; a child still running then is killed with
  // SIGKILL and *timedOut set. Returns the wait status.
  int wait(std::chrono::milliseconds limit, bool* timedOut = nullptr);
  void signal(int sig);
  // Stops the child and waits until it is stopped; false when it ended
  // instead.
  bool freeze();
  void thaw();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

struct OpenFile {
  std::string path;  // as the kernel shows it, " (deleted)" included
  struct stat st {};
};
// The files a process has open, from /proc.
std::vector<OpenFile> openFiles(pid_t pid);

}  // namespace testing_support
