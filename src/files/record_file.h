// The files ferry keeps its records in, the ledger and the status file:
// regular files of its own. A path that leads to another of ferry's files,
// into a folder whose files ferry moves, or to something that is no regular
// file (a pipe would block the run, a device is the machine's) is refused
// before anything is opened for writing, and a record file is only ever
// opened without waiting on what it is.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "files/folders.h"
#include "files/unique_fd.h"

// How a record file is written: appended to, through whatever links its path
// leads by (the ledger), or replaced whole under its own name, a link there
// replaced too (the status file).
enum class RecordWrite { Append, Replace };

// What a record file may never be, nor lie in.
struct RecordFileRules {
  struct Named {
    std::string path;  // existing or not yet
    std::string what;  // for the refusal: "config.json, which holds the settings"
  };
  std::vector<Named> files;  // ferry's other files
  std::vector<Named>
      folders;         // folders whose files ferry moves; "" and the working folder left out
  std::string logDir;  // "" for the working folder
  // The names of the log's day files in logDir: every one is ferry's, also
  // one of a day still to come.
  bool (*isDayLog)(const std::string& name) = nullptr;
};

// Ok when path may hold records written as `how`; otherwise an error (code
// Failed) whose message completes "... cannot be ": "config.json, which
// holds the settings" for a path that names one of the files, and "PATH:
// it lies in the inbox inbox" and the like otherwise. Nothing is opened but
// folders. A missing file passes (it is created where the path says); so
// does a path whose folder cannot be opened, which its open then reports.
Status checkRecordFile(const std::string& path, RecordWrite how, const RecordFileRules& rules);

// Opens path for appending, read access too where it is granted, creating
// it with mode (before the umask) when missing. Only a regular file is
// opened for writing: what path leads to is looked at first through a
// descriptor that cannot block or touch a device, and the file opened must
// be that one. *entryFolder gets the folder that holds the file's name (the
// end of the links path leads by), whose sync makes that name durable.
Status openRegularForAppend(const std::string& path, mode_t mode, UniqueFd* out,
                            Folder* entryFolder);
