// What the run's transfers came to, file by file, for the status file.
#pragma once

#include <cstdint>

namespace tally {

enum class Action { Upload, Download };

struct Count {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

}  // namespace tally

// What one run's transfers came to.
class Tally {
 public:
  // One file of an action ended: ok (sent and moved, or saved) or failed.
  // bytes: the file's size for an upload, the bytes received for a download.
  void countFile(tally::Action action, bool ok, uint64_t bytes) {
    tally::Count& c = counts_[static_cast<int>(action)][ok ? 1 : 0];
    c.files += 1;
    c.bytes += bytes;
  }

  tally::Count counted(tally::Action action, bool ok) const {
    return counts_[static_cast<int>(action)][ok ? 1 : 0];
  }

  // An outbox file waits for its writer (open for writing, or changed too
  // recently): neither done nor failed.
  void countHeldBack() { ++heldBack_; }
  uint64_t heldBack() const { return heldBack_; }

 private:
  tally::Count counts_[2][2];  // [action][ok]
  uint64_t heldBack_ = 0;
};
