// Whose files a run makes. A run as root in a working folder that another
// user owns would leave the log folder, the day's log, the ledger, the
// status file, the inbox and config.json to root, and every later run of
// that user would be refused them. Such a run therefore becomes the
// folder's owner for good before it opens any file of the run: its
// supplementary groups, its group, then its user, for the real, effective
// and saved ids alike, checked afterwards, and with no way back to root.
// The kernel leaves such a process undumpable, and it stays so: the owner,
// a login user or a system one alike, cannot attach to it or read its
// memory.
//
// The owner's user, group and groups come from the user database; a uid
// with no entry there (a folder from an archive, a container's user) runs
// with the folder's group and no supplementary groups. A database that
// cannot answer stops the run, as running on as root would be the fault
// this prevents. A run as root in a folder root owns stays root. A run by
// any other user keeps its identity, whatever its capabilities: what it
// makes is its own, as for every run that is not root's.
#pragma once

#include <string>

#include "base/status.h"

// Takes the working folder owner's identity where this is a run as root
// in another user's folder. *said gets the line to log once the log is
// open ("" when the run keeps its identity). A failure leaves the run
// unfit to go on: nothing of it may be opened.
Status takeFolderOwnersIdentity(std::string* said);
