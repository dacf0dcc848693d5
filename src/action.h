// What the actions share: how one file's transfer and a whole action end,
// and how they open the working folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"
#include "status.h"

// How one file's transfer ended, beyond its error.
struct FileOutcome {
  // The failure would meet every file: the server cannot be reached, or it
  // refuses the key (401) or the proxy the credentials (407).
  bool everyFile = false;
  uint64_t bytes = 0;  // the file's size (upload) or the bytes received (download)
};

// The action's error once such a failure stopped it.
Status stoppedAction(const Status& cause, size_t left);

// A stop that came while the action ran is how it ends, whatever else it
// met on the way: the run then ends by the stop.
Status endOfAction(Status st);

// The sent folder and the inbox may be empty in the settings: files then go
// to the working folder itself, and messages show their bare names.
Status openWorkingFolder(const std::string& path, Folder* out);
