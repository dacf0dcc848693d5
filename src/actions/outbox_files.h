// The files an upload sends: the outbox's own, and the claims a run that
// was killed left behind, put back under their names or sent first.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "files/files.h"
#include "run/log.h"

// One file to send: an outbox file, or an older version of it that a
// killed run left under a claim name.
struct Pending {
  std::string name;
  std::string claim;  // empty for an outbox file
};

// The outbox's entries that are not folders, sorted by the bytes of their
// names, and apart from them the claims an interrupted run left. Links are
// not followed: a link to a folder is kept, and fails later as a file.
Status listOutbox(const Folder& outbox, std::vector<std::string>* names,
                  std::vector<std::string>* claims);

// A claim is one file in transit. One that a killed run left goes back under
// its name; when a newer file took that name, the claim is the older version
// and is sent first, under its name. Of several claims of one name only the
// newest can go back. Claims that a living run holds are its own. Returns
// the files to send: those claims, oldest first, then the outbox's files in
// order of their names. A claim that cannot go back is logged as the
// file's failure.
std::vector<Pending> recoverClaims(Log& log, const Folder& outbox,
                                   const std::vector<std::string>& claims,
                                   std::vector<std::string> names);

// The files whose names match none of patterns (shell patterns, as
// --exclude takes them); the names of the others, which are left alone,
// into *leftOut in order.
std::vector<Pending> withoutExcluded(std::vector<Pending> files,
                                     const std::vector<std::string>& patterns,
                                     std::vector<std::string>* leftOut);
