// A file that stands for a console stream in a unit test, and what was
// written to it: the console writes to a descriptor, as it does to a
// terminal or the journal.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "workspace.h"

namespace testing_support {

struct Captured {
  TempDir dir;
  int fd = ::open((dir / "console").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
  Captured() = default;
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  ~Captured() { ::close(fd); }
  std::string text() const { return readFile(dir / "console"); }
};

}  // namespace testing_support
