// The probes read /proc and use waitid with WNOWAIT, so that looking at a
// child, stopping it or seeing that it ended never reaps it from under the
// test that waits for its status.
#include "process_probe.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool hasEnded(int pid) {
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 for a child still running, but leaves si_pid at 0;
  // comparing it with pid tells the two apart.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

bool freeze(int pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  siginfo_t info{};
  // kill can return before the stop takes effect, hence the wait. WEXITED keeps it from hanging on
  // a child that ended first.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0)
    return false;
  return info.si_code == CLD_STOPPED;
}

void thaw(int pid) { ::kill(pid, SIGCONT); }

std::vector<OpenFile> openFiles(int pid) {
  std::vector<OpenFile> files;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  const std::string fdInfo = "/proc/" + std::to_string(pid) + "/fdinfo/";
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return files;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = fdDir + "/" + entry->d_name;
    OpenFile f;
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // A descriptor closed since readdir listed it is skipped.
    if (n <= 0 || ::stat(link.c_str(), &f.st) != 0) continue;
    f.path.assign(target, static_cast<size_t>(n));
    const std::string info = readText(fdInfo + entry->d_name);
    if (info.rfind("pos:", 0) == 0) f.offset = std::atoll(info.c_str() + 4);
    files.push_back(std::move(f));
  }
  ::closedir(dir);
  return files;
}

}  // namespace testing_support
