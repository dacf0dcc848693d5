/*
 * Runs a program through fork and execv and tracks it by pid until waitpid has reaped it. The
 * reaping paths in running, wait and freeze set ended_, and no signal is sent once it is set,
 * because the kernel may give a reaped pid to another process. openFiles stands apart and takes
 * any pid.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace testing_support {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, const std::string& outputPath) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of all, so all must not change between here and execv.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // _exit skips the exit handlers and stdio buffers copied from the parent by fork. Status 126
    // means the directory was not entered, 127 that execv failed.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Child::~Child() {
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool Child::running() {
  if (ended_) return false;
  int st = 0;
  // With WNOHANG, waitpid returns 0 while the child lives, so the check never blocks.
  if (::waitpid(pid_, &st, WNOHANG) == pid_ && (WIFEXITED(st) || WIFSIGNALED(st))) {
    ended_ = true;
    status_ = st;
  }
  return !ended_;
}

int Child::wait(std::chrono::milliseconds limit, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (timedOut != nullptr) *timedOut = true;
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

void Child::signal(int sig) {
  if (!ended_) ::kill(pid_, sig);
}

bool Child::freeze() {
  if (ended_) return false;
  ::kill(pid_, SIGSTOP);
  int st = 0;
  // WUNTRACED makes waitpid report a stop as well as an end; a child that ended first is reaped
  // here.
  while (::waitpid(pid_, &st, WUNTRACED) == pid_) {
    if (WIFSTOPPED(st)) return true;
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      ended_ = true;
      status_ = st;
      return false;
    }
  }
  return false;
}

void Child::thaw() { signal(SIGCONT); }

std::vector<OpenFile> openFiles(pid_t pid) {
  std::vector<OpenFile> files;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return files;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = fdDir + "/" + entry->d_name;
    OpenFile f;
    char target[4096];
    // readlink adds no terminating null, so the path is built from n.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || ::stat(link.c_str(), &f.st) != 0) continue;
    f.path.assign(target, static_cast<size_t>(n));
    files.push_back(std::move(f));
  }
  ::closedir(dir);
  return files;
}

}  // namespace testing_support
