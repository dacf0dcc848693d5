// The file layer: the one place where ferry changes the file system and
// meets the system's file calls. Every path is opened relative to a folder
// descriptor, every descriptor has one owner, and a name only ever changes
// whole: a FileReplacement or a ClaimedMove either completes or leaves
// things as they were.
// The run lock (files/lock_file.h) belongs to it too.
#pragma once

#include "files/claimed_move.h"      // an outbox file claimed, sent and moved whole
#include "files/file_owners.h"       // who files belong to; a refusal by another user's file
#include "files/file_replacement.h"  // a file's content replaced whole
#include "files/file_system.h"       // descriptors, reading, mkdir -p, identities
#include "files/folders.h"           // open folders, folders below a folder, listing
#include "files/own_files.h"         // ferry's temporaries and claims
#include "files/unique_fd.h"         // a descriptor with one owner
// Replacements made durable together, two flushes a group.
#include "files/replacement_group.h"
