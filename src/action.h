// What the actions share: how one file's transfer and a whole action end,
// and how they open the working folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exchange.h"
#include "files.h"
#include "status.h"

// How one file's transfer ended, beyond its error.
struct FileOutcome {
  FailureCause cause;  // of the failure, whether it may meet every file
  uint64_t bytes = 0;  // the file's size (upload) or the bytes received (download)
};

// The one-cause stop: whether a file's failure ends the action, so that the
// other files do not each wait out the same failure. A cause that cannot
// depend on the file ends it at once; one that may (a 401, no answer) ends
// it only when the next file meets the same, so that a server that refuses
// one file never keeps the files after it from moving.
class OneCauseStop {
 public:
  // Called once per file that was tried, with its outcome: true when the
  // action ends here.
  bool endsAction(const Status& st, const FailureCause& cause);

 private:
  bool pending_ = false;  // the last file met a Repeated cause ...
  FailureCause last_;     // ... this one
};

// The action's error once such a failure stopped it.
Status stoppedAction(const Status& cause, size_t left);

// A stop that came while the action ran is how it ends, whatever else it
// met on the way: the run then ends by the stop.
Status endOfAction(Status st);

// The sent folder and the inbox may be empty in the settings: files then go
// to the working folder itself, and messages show their bare names.
Status openWorkingFolder(const std::string& path, Folder* out);
