// What the run's transfers came to, file by file, for the status file.
#pragma once

#include <cstdint>

namespace tally {

enum class Action { Upload, Download };

struct Count {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// One file of an action ended: ok (sent and moved, or saved) or failed.
// bytes: the file's size for an upload, the bytes received for a download.
void countFile(Action action, bool ok, uint64_t bytes);

Count counted(Action action, bool ok);

// For tests: forgets every count.
void resetForTesting();

}  // namespace tally

// What one run's transfers came to.
class Tally {
 public:
  void countFile(tally::Action action, bool ok, uint64_t bytes) {
    tally::countFile(action, ok, bytes);
  }
  tally::Count counted(tally::Action action, bool ok) const { return tally::counted(action, ok); }
};
