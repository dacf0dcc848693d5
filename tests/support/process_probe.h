// Looks at a running child process and holds it still, without reaping it:
// whoever waits for it still gets its status.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace testing_support {

bool hasEnded(int pid);  // it has ended and waits to be reaped
// Stops it and waits until it is stopped; false when it ended instead.
bool freeze(int pid);
void thaw(int pid);

struct OpenFile {
  std::string path;  // as the kernel shows it, " (deleted)" included
  struct stat st {};
  long long offset = -1;  // where it stands in the file, by its fdinfo
};
// The files it has open, from /proc.
std::vector<OpenFile> openFiles(int pid);

}  // namespace testing_support
