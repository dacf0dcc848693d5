// The checks a move makes before it claims an outbox entry: whether the
// final rename can work at all, and whether the entry may be sent.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/status.h"
#include "files/folders.h"

// Whether two open folders are on one mount, where a rename between them
// works. st_dev alone misses bind mounts of one file system.
bool sameMount(int a, int b);

// The longest name the folder's file system allows; -1 when it sets none.
long nameMaxOf(const Folder& folder);

// Fails when `name` is longer than folder's file system allows (nameMax, as
// nameMaxOf gives it); `where` says in the message which name it is.
Status checkNameFits(long nameMax, const std::string& name, const std::string& where);
Status checkNameFits(const Folder& folder, const std::string& name, const std::string& where);

// The two folders of a batch of moves, with what every move between them
// would otherwise look up again: whether the final rename can work (one
// mount) and how long a name each folder takes. An open folder never
// changes mount or file system, so the answers hold as long as both stay
// open, and the batch's moves ask no system call for them.
struct MoveRoute {
  const Folder* from = nullptr;
  const Folder* to = nullptr;
  Status renameWorks;  // a failure: no move between them can work
  long fromNameMax = -1;
  long toNameMax = -1;
  // The file system of from, which ferry holds open, so that its device
  // stays its own for the run: a file on that device is on that file system.
  bool fromFsKnown = false;
  dev_t fromDevice = 0;
  long fromFsType = 0;  // statfs's f_type
};
MoveRoute routeBetween(const Folder& from, const Folder& to);

// What an outbox entry stands for: itself, or the target of a symbolic link
// that has the link's own owner, so that a producer sends through a link only
// what it could send itself. Looked at before anything opens it: opening a
// FIFO can wait, opening a device can act. *missing (if given) tells an
// entry that is no longer there from one that fails the checks; *isLink
// (if given) tells whether the entry itself was a symbolic link.
Status inspectEntry(const Folder& folder, const std::string& entry, const std::string& path,
                    struct stat* target, bool* missing = nullptr, bool* isLink = nullptr);
