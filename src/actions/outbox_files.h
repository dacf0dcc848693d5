// The files an upload sends: the outbox's own, and the claims a run that
// was killed left behind, put back under their names or sent first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sorted_names.h"
#include "base/status.h"
#include "files/files.h"
#include "run/log.h"

// One file to send: an outbox file, or an older version of it that a
// killed run left under a claim name.
struct Pending {
  std::string name;
  std::string claim;  // empty for an outbox file
};

// The files an upload takes in their order: first the few that go before
// the outbox's own (the claims a killed run left), then the outbox's files
// in the order of their names' bytes, each name once. A file is handed out
// by value: the many are kept packed, not as a Pending each.
class OutboxFiles {
 public:
  OutboxFiles() = default;
  OutboxFiles(std::vector<Pending> first, SortedNames names)
      : first_(std::move(first)), names_(std::move(names)) {}

  size_t size() const { return first_.size() + names_.size(); }
  Pending operator[](size_t i) const {
    if (i < first_.size()) return first_[i];
    return Pending{std::string(names_[i - first_.size()]), ""};
  }
  std::string_view nameOf(size_t i) const {
    return i < first_.size() ? std::string_view(first_[i].name) : names_[i - first_.size()];
  }
  // Leaves out the files drop says so of, asked of each in order.
  void removeIf(const std::function<bool(const std::string& name)>& drop);

 private:
  std::vector<Pending> first_;
  SortedNames names_;
};

// The outbox's entries that are not folders, sorted by the bytes of their
// names, and apart from them the claims an interrupted run left. Links are
// not followed: a link to a folder is kept, and fails later as a file.
Status listOutbox(const Folder& outbox, SortedNames* names, std::vector<std::string>* claims);

// A claim is one file in transit. One that a killed run left goes back under
// its name; when a newer file took that name, the claim is the older version
// and is sent first, under its name. Of several claims of one name only the
// newest can go back. Claims that a living run holds are its own. Returns
// the files to send: those claims, oldest first, then the outbox's files in
// order of their names. A claim that cannot go back is logged as the
// file's failure.
OutboxFiles recoverClaims(Log& log, const Folder& outbox, const std::vector<std::string>& claims,
                          SortedNames names);

// The files whose names match none of patterns (shell patterns, as
// --exclude takes them); the names of the others, which are left alone,
// into *leftOut in order.
OutboxFiles withoutExcluded(OutboxFiles files, const std::vector<std::string>& patterns,
                            std::vector<std::string>* leftOut);
