// The names ferry gives files of its own beside other files: temporaries
// while a download is written, claims while an upload is sent; what becomes
// of those that an interrupted run left; and ferry's own files, which no
// upload may send.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "files/folders.h"
#include "files/unique_fd.h"

// ".ferry-" followed by 16 lower-case hex digits and ".tmp".
Status newTemporaryName(std::string* out);
// True for the names of ferry's own temporary files.
bool isTemporaryName(const std::string& name);
// Removes ferry's leftover temporary files in the folder and all its
// sub-folders (links are not followed). Only for a folder no other ferry
// process is writing to.
void removeLeftoverTemporaries(const Folder& folder);

// Outbox files are claimed under ".ferry-claim-", 16 lower-case hex digits,
// "-" and their name; producers never write such names.
Status newClaimName(const std::string& name, std::string* out);
// True for a claim name; *name is then the name the file had.
bool isClaimName(const std::string& entry, std::string* name);
// When the claim was made: the claiming rename set its change time. Zero
// when the claim cannot be looked at.
timespec claimTimeOf(const Folder& folder, const std::string& claim);
// Puts a claim back under its name, never over a file of that name: *restored
// is false when one exists, and the claim then stays.
Status restoreClaim(const Folder& folder, const std::string& claim, const std::string& name,
                    bool* restored);

// What a claim's lock came to: taken; held by another process; or not to be
// had here, where the claim goes unlocked, as claims did before they were
// locked (the run lock still keeps the runs of one working folder apart).
enum class ClaimLock { Taken, Held, Unavailable };
// Locks the file open at *fd (a claim, or the file about to become one)
// without waiting. NFS emulates flock with a byte-range lock, which an
// exclusive lock needs the file open for writing for: the file is opened
// again so where this user may write it, and *fd then holds that one.
ClaimLock lockForClaim(UniqueFd* fd);

// Whether the claim is a dead run's leftover: a living run holds its claims
// locked, and the kernel drops the lock when its holder dies, also by
// SIGKILL. *lock then holds it, so that it goes back before any other run
// can take it. Only a claim that cannot be locked at all counts as left
// over unlocked, as claims did before they were locked. A dangling link is
// a leftover too: it goes back and is refused with its reason.
bool isLeftoverClaim(const Folder& outbox, const std::string& claim, UniqueFd* lock);
// Whether the claim and the name are one file: a put-back by link that was
// killed between the link and the removal of the claim.
bool isSameEntry(const Folder& outbox, const std::string& claim, const std::string& name);
// Removes the name from the folder; false with errno set when it cannot.
bool removeName(const Folder& folder, const std::string& name);

// One of ferry's own files, known by its identity: an outbox name, a link
// or a hard link that leads to it is refused, whoever owns what.
struct OwnFile {
  FileId id;
  std::string what;  // for the refusal: "ferry's own file config.json"
};
// The files at paths (links followed) and every file in the log folder
// logDir ("" for the working folder). What does not exist is left out.
std::vector<OwnFile> ownFilesByIdentity(const std::vector<std::string>& paths,
                                        const std::string& logDir);
// The own file that st describes, or nullptr.
const OwnFile* findOwnFile(const std::vector<OwnFile>& own, const struct stat& st);
