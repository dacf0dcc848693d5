// A download's files after their fetch: saved, each at once or a group
// together (--group-commit), and then committed in list order. A name is
// committed only once its file is durably saved; a group's DELETEs wait for
// the whole group.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/download_targets.h"
#include "actions/file_loop.h"
#include "base/status.h"
#include "exchange/exchange.h"
#include "files/files.h"
#include "run/run.h"

// A listed name on its way into the inbox: fetched whole into a
// replacement, then saved, then committed.
struct Fetched {
  std::string name;                   // as listed
  size_t listed = 0;                  // its index in the list
  std::string relative;               // its path below the inbox, checked
  std::string path;                   // the inbox joined with relative
  uint64_t bytes = 0;                 // received
  std::optional<std::string> sha256;  // with a ledger, once received whole
  // The folder it is written in when no group holds one for it; it outlives
  // the replacement begun there, and stays put when the file moves.
  std::unique_ptr<Folder> ownFolder = std::make_unique<Folder>();
  std::unique_ptr<FileReplacement> file = std::make_unique<FileReplacement>();
};

class Saving {
 public:
  Saving(Run& run, FileLoop& loop, Exchange& exchange, DownloadTargets& targets);

  // Begins f's replacement where it is written: in the group's folder below
  // inbox with --group-commit, in a folder of its own without.
  Status begin(const Folder& inbox, Fetched& f);

  // A file whose fetch ended with st. Without a group it is saved and
  // committed now; in a group it waits for the group's end.
  void fetched(Fetched f, Status st);

  // Before the next file: whether the group holds enough, or has waited
  // long enough, to be saved now.
  bool groupDue() const;

  // Saves the group's files and commits them, also within a stop's grace,
  // or drops them all once the grace is over or a failure ended the
  // download: a file fetched but not yet saved is not kept then, as
  // without a group.
  void endGroup();

 private:
  bool saved(const Fetched& f, const Status& st);
  void commit(const std::vector<const Fetched*>& files);

  Run& run_;
  FileLoop& loop_;
  Exchange& exchange_;
  DownloadTargets& targets_;
  std::optional<ReplacementGroup> group_;
  size_t groupFiles_ = 0;
  bool saveBeforeNext_ = false;   // a failure the next file could repeat came
  std::vector<Fetched> waiting_;  // fetched into the group, in list order
  std::chrono::steady_clock::time_point groupStart_;
};
