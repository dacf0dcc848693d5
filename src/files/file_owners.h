// Who files belong to: users by number and name, the owner of a folder, and
// the note that turns a refusal by another user's file into its mend.
//
// A file that a run as root once made (an older ferry, or another program)
// belongs to root, and the service user's runs are then refused it for
// good. "Permission denied" alone does not say so; the note names the file,
// its owner and the chown that gives it back.
//
// Part of the file layer (files.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "base/status.h"

// A user's entry in the user database, as far as it has one.
struct UserEntry {
  bool found = false;  // false: a number with no entry (no error)
  std::string name;    // the number when there is no entry
  gid_t group = 0;     // the user's own group; 0 when there is no entry
};

// Looks uid up. A uid without an entry is no failure (found is false); a
// database that cannot answer (a directory service down) is one.
Status lookUpUser(uid_t uid, UserEntry* out);

// The user's name, or its number where it has none.
std::string userName(uid_t uid);

// The owner and group of the folder at path.
Status folderOwner(const std::string& path, uid_t* uid, gid_t* gid);

// For a refusal err (EACCES or EPERM) met at name beneath dirFd, shown as
// shown: " (SHOWN belongs to root, not to ferry: chown ferry SHOWN)" when it
// belongs to a user other than this process's (for a folder, with ", or let
// ferry write in it" before the ")"), else "". When the working
// folder's owner is that user and this process is someone else, the mend is
// to run as that owner instead. A run as root is refused for other reasons
// than ownership, and gets no note.
std::string ownerNote(int dirFd, const std::string& name, const std::string& shown, int err);

// The same for a path from the working folder, or where path is missing,
// for the folder it would be made in.
std::string ownerNote(const std::string& path, int err);

// st with note (an ownerNote) at the end of its message.
Status noted(const Status& st, const std::string& note);

// systemError(op, path, err) with ownerNote(path, err) appended.
Status ownedError(const std::string& op, const std::string& path, int err);
