// The test-file request and the outbox upload; the inbox download is in
// download.cpp.
#include "transfer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "action.h"
#include "failure_log.h"
#include "files.h"
#include "log.h"
#include "progress.h"
#include "run_tally.h"
#include "shown_name.h"
#include "legacy_run.h"  // until the action takes the run
#include "stop.h"
#include "upload_body.h"
#include "utf8.h"
#include "uuid.h"

namespace {

// The outbox's entries that are not folders, sorted by the bytes of their
// names, and apart from them the claims an interrupted run left. Links are
// not followed: a link to a folder is kept, and fails later as a file.
Status listOutbox(const Folder& outbox, std::vector<std::string>* names,
                  std::vector<std::string>* claims) {
  std::vector<FolderEntry> entries;
  if (Status st = listFolder(outbox, &entries); !st.ok()) return st;
  for (FolderEntry& entry : entries) {
    if (entry.isFolder) continue;
    std::string original;
    (isClaimName(entry.name, &original) ? claims : names)->push_back(std::move(entry.name));
  }
  std::sort(names->begin(), names->end());
  return Status();
}

// One file to send: an outbox file, or an older version of it that a
// killed run left under a claim name.
struct Pending {
  std::string name;
  std::string claim;  // empty for an outbox file
};

// Whether the claim is a dead run's leftover: a living run holds its claims
// locked, and the kernel drops the lock when its holder dies, also by
// SIGKILL. *lock then holds it, so that it goes back before any other run
// can take it. Only a claim that cannot be locked at all counts as left
// over unlocked, as claims did before they were locked. A dangling link is
// a leftover too: it goes back and is refused with its reason.
bool isLeftover(const Folder& outbox, const std::string& claim, UniqueFd* lock) {
  struct stat entry {};
  if (::fstatat(outbox.fd(), claim.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;  // gone meanwhile
  }
  if (::fstatat(outbox.fd(), claim.c_str(), &entry, 0) != 0) {
    return ::fstatat(outbox.fd(), claim.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!S_ISREG(entry.st_mode)) return true;  // refused when it is sent
  lock->reset(::openat(outbox.fd(), claim.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!lock->isOpen()) return errno != ENOENT;
  switch (lockForClaim(lock)) {
    case ClaimLock::Held:
      return false;
    case ClaimLock::Unavailable:
      return true;
    case ClaimLock::Taken:
      break;
  }
  // The claim may have moved on between the look and the lock.
  struct stat locked {};
  return ::fstat(lock->get(), &locked) == 0 &&
         ::fstatat(outbox.fd(), claim.c_str(), &entry, 0) == 0 && entry.st_dev == locked.st_dev &&
         entry.st_ino == locked.st_ino;
}

// Whether the claim and the name are one file: a put-back by link that was
// killed between the link and the removal of the claim.
bool isSameEntry(const Folder& outbox, const std::string& claim, const std::string& name) {
  struct stat a {};
  struct stat b {};
  return ::fstatat(outbox.fd(), claim.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(outbox.fd(), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A claim is one file in transit. One that a killed run left goes back under
// its name; when a newer file took that name, the claim is the older version
// and is sent first, under its name. Of several claims of one name only the
// newest can go back. Claims that a living run holds are its own. Returns
// the files to send: those claims, oldest first, then the outbox's files in
// order of their names.
std::vector<Pending> recoverClaims(const Folder& outbox, const std::vector<std::string>& claims,
                                   std::vector<std::string> names) {
  struct Leftover {
    std::string claim;
    std::string name;
    timespec claimed{};  // the claiming rename set the change time
    UniqueFd lock;       // held until the claim went back
  };
  std::vector<Leftover> leftovers;
  for (const std::string& claim : claims) {
    UniqueFd lock;
    if (!isLeftover(outbox, claim, &lock)) continue;
    Leftover left{claim, "", claimTimeOf(outbox, claim), std::move(lock)};
    isClaimName(claim, &left.name);
    leftovers.push_back(std::move(left));
  }
  std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
    if (a.claimed.tv_sec != b.claimed.tv_sec) return a.claimed.tv_sec < b.claimed.tv_sec;
    if (a.claimed.tv_nsec != b.claimed.tv_nsec) return a.claimed.tv_nsec < b.claimed.tv_nsec;
    return a.claim < b.claim;
  });
  std::vector<Pending> files;
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const Leftover& left = leftovers[i];
    bool newest = true;
    for (size_t j = i + 1; j < leftovers.size(); ++j) {
      newest = newest && leftovers[j].name != left.name;
    }
    bool restored = false;
    // Half put back: the name already is the file, and sending the claim
    // as well would send it twice.
    if (isSameEntry(outbox, left.claim, left.name)) {
      if (::unlinkat(outbox.fd(), left.claim.c_str(), 0) != 0) {
        logger::error("Failed to upload " + shownName(left.name) + ": " +
                      withNamesShown(systemError("remove", outbox.pathOf(left.claim), errno).message(),
                                     {outbox.pathOf(left.name), left.name}));
      }
      restored = true;
    } else if (newest) {
      if (Status st = restoreClaim(outbox, left.claim, left.name, &restored); !st.ok()) {
        logger::error("Failed to upload " + shownName(left.name) + ": " +
                      withNamesShown(st.message(), {outbox.pathOf(left.name), left.name}));
        continue;
      }
    }
    if (restored) {
      if (std::find(names.begin(), names.end(), left.name) == names.end()) {
        names.push_back(left.name);
      }
    } else {
      files.push_back(Pending{left.name, left.claim});
    }
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) files.push_back(Pending{std::move(name), ""});
  return files;
}

bool sameFolder(const Folder& a, const Folder& b) {
  FileId ia;
  FileId ib;
  return fileIdOf(a.fd(), a.path(), &ia).ok() && fileIdOf(b.fd(), b.path(), &ib).ok() && ia == ib;
}

// Sends the outbox file, or the claim an interrupted run left of it, and
// moves it into the sent folder. *elsewhere: not claimed, and no failure
// (another process holds it, or it left the outbox meanwhile).
Status uploadFile(Exchange& exchange, const Folder& outbox, const Folder& sent,
                  const std::vector<OwnFile>& ownFiles, const Pending& pending,
                  FileOutcome* outcome, bool* elsewhere) {
  const std::string& name = pending.name;
  // The name goes into the record as JSON text; bytes that are not UTF-8
  // would reach the server as replacement characters, and two names could
  // meet.
  if (!utf8::isValid(name)) return Status::error("name is not valid UTF-8");
  // The name in the sent folder is settled before anything is sent, so a
  // name that cannot be moved there is never delivered.
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) return st;
  ClaimedMove file;
  const std::string toName = name + "." + uuid;
  Status claimed =
      pending.claim.empty()
          ? file.claimForMove(outbox, name, sent, toName, ownFiles, elsewhere)
          : file.resumeClaim(outbox, pending.claim, name, sent, toName, ownFiles, elsewhere);
  if (!claimed.ok()) return claimed;
  outcome->bytes = file.contentSize();

  UploadBody body;
  startUploadBody(file.fd(), file.contentSize(), outbox.pathOf(name), &body);
  progress::begin(name);
  Status posted = exchange.upload(body, &outcome->cause);
  progress::end();
  if (!posted.ok()) return posted;
  // The server has the file now: it moves even when a stop was asked for
  // meanwhile, or the next run would deliver it again.
  return file.commit();
}

// A claim renames in the outbox and the move renames into the sent folder.
// A folder that refuses either would see each file delivered on every run
// and never moved, so this is known before anything is sent.
Status checkMovesAllowed(const Folder& outbox, const Folder* sent, const Folders& folders) {
  if (int err = folderWriteDenied(outbox.fd(), "."); err != 0) {
    return Status::error(
        "cannot claim files in the outbox " + folders.outbox + ": " + std::strerror(err),
        Status::Code::LocalIo);
  }
  if (sent == nullptr) return Status();
  if (int err = folderWriteDenied(sent->fd(), "."); err != 0) {
    return Status::error("cannot move files into the sent folder " +
                             (folders.sent.empty() ? std::string(".") : folders.sent) + ": " +
                             std::strerror(err),
                         Status::Code::LocalIo);
  }
  return Status();
}

Status uploadOutbox(Exchange& exchange, const Folders& folders,
                    const std::vector<std::string>& ownPaths) {
  Folder outbox;
  std::vector<std::string> names;
  std::vector<std::string> claims;
  if (Status st = openFolder(folders.outbox, &outbox); !st.ok()) return st;
  if (Status st = listOutbox(outbox, &names, &claims); !st.ok()) return st;
  // Claims a killed run left go back before any check below can refuse the
  // whole upload: a refused upload leaves the outbox as producers left it.
  const std::vector<Pending> files = recoverClaims(outbox, claims, std::move(names));
  // Without a sent folder nothing can be moved after sending, so nothing is
  // sent: every file reports why and stays.
  Folder sent;
  const Status sentOpened = openWorkingFolder(folders.sent, &sent);
  // Every file would be sent again by every run, under ever longer names.
  if (sentOpened.ok() && sameFolder(sent, outbox)) {
    return Status::error("the sent folder is the outbox");
  }
  if (!files.empty()) {
    if (Status st = checkMovesAllowed(outbox, sentOpened.ok() ? &sent : nullptr, folders);
        !st.ok()) {
      return stoppedAction(st, files.size());
    }
  }
  // No link or hard link in the outbox sends the key, the log or the like.
  const std::vector<OwnFile> ownFiles = ownFilesByIdentity(ownPaths, folders.logDir);
  size_t movedCount = 0;
  OneCauseStop oneCause;
  Status everyFile;
  FailureLog failures;
  for (const Pending& file : files) {
    if (stopRequested()) break;
    const std::string path = outbox.pathOf(file.name);
    if (!file.claim.empty()) {
      logger::info("An interrupted run left an older " + shownName(path) + " as " +
                   shownName(file.claim));
    }
    // Every file keeps this entry: a success logs nothing else, and the
    // outbox, not the server, sets how many there are.
    logger::info("Uploading " + shownName(path));
    FileOutcome outcome;
    bool elsewhere = false;
    Status st = sentOpened.ok()
                    ? uploadFile(exchange, outbox, sent, ownFiles, file, &outcome, &elsewhere)
                    : sentOpened;
    // Another run's or another process's file: said once, and no failure.
    if (elsewhere) {
      logger::info(st.message());
      continue;
    }
    // A file the stop interrupted is neither sent nor failed.
    if (st.ok() || !stopRequested()) {
      tally::countFile(tally::Action::Upload, st.ok(), outcome.bytes);
    }
    if (!st.ok()) {
      const std::string error = withNamesShown(st.message(), {path, file.name});
      if (failures.count(error)) {
        logger::error("Failed to upload " + shownName(file.name) + ": " + error);
      }
    } else {
      ++movedCount;
    }
    // One cause, one line: the other files would wait out the same failure.
    if (oneCause.endsAction(st, outcome.cause)) {
      everyFile = st;
      break;
    }
  }
  failures.finish();
  // Once per batch: after a power cut at most the last moves are undone,
  // and those files are sent again.
  if (movedCount > 0) {
    for (const Folder* folder : {&sent, &outbox}) {
      if (Status st = folder->sync(); !st.ok()) logger::error("Upload error: " + st.message());
    }
  }
  if (stopRequested()) return stoppedError();
  if (!everyFile.ok()) return stoppedAction(everyFile, files.size() - movedCount);
  logger::info("Upload finished.");
  return Status();
}

// Every check uploadFile makes before it claims the file; *size gets its
// size.
Status previewFile(const Folder& outbox, const Folder& sent, const std::vector<OwnFile>& ownFiles,
                   const Pending& pending, uint64_t* size) {
  const std::string& name = pending.name;
  if (!utf8::isValid(name)) return Status::error("name is not valid UTF-8");
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) return st;
  const std::string& entry = pending.claim.empty() ? name : pending.claim;
  return previewMove(outbox, entry, name, sent, name + "." + uuid, ownFiles, size);
}

Status previewOutbox(const Folders& folders, const std::vector<std::string>& ownPaths) {
  Folder outbox;
  std::vector<std::string> names;
  std::vector<std::string> claims;
  if (Status st = openFolder(folders.outbox, &outbox); !st.ok()) return st;
  Folder sent;
  const Status sentOpened = openWorkingFolder(folders.sent, &sent);
  if (sentOpened.ok() && sameFolder(sent, outbox)) {
    return Status::error("the sent folder is the outbox");
  }
  if (Status st = listOutbox(outbox, &names, &claims); !st.ok()) return st;
  // A claim is put back, or sent first, only by a run that may change the
  // outbox; here it is only named.
  std::vector<Pending> files;
  std::sort(claims.begin(), claims.end());
  for (const std::string& claim : claims) {
    Pending pending{"", claim};
    isClaimName(claim, &pending.name);
    logger::info("An interrupted run left " + shownName(outbox.pathOf(pending.name)) + " as " +
                 shownName(claim) + "; a real run puts it back or sends it first");
    files.push_back(std::move(pending));
  }
  for (std::string& name : names) files.push_back(Pending{std::move(name), ""});
  if (!files.empty()) {
    if (Status st = checkMovesAllowed(outbox, sentOpened.ok() ? &sent : nullptr, folders);
        !st.ok()) {
      return stoppedAction(st, files.size());
    }
  }
  const std::vector<OwnFile> ownFiles = ownFilesByIdentity(ownPaths, folders.logDir);
  FailureLog failures;
  for (const Pending& file : files) {
    if (stopRequested()) break;
    uint64_t size = 0;
    Status st = sentOpened.ok() ? previewFile(outbox, sent, ownFiles, file, &size) : sentOpened;
    if (st.ok()) {
      logger::info("Would upload " + shownName(file.name) + " (" + std::to_string(size) +
                   " bytes)");
    } else {
      const std::string error = withNamesShown(st.message(), {outbox.pathOf(file.name), file.name});
      if (failures.count(error)) {
        logger::error("Failed to upload " + shownName(file.name) + ": " + error);
      }
    }
  }
  failures.finish();
  if (stopRequested()) return stoppedError();
  logger::info("Upload finished (dry run).");
  return Status();
}

}  // namespace

Status previewTestFiles() {
  logger::info("Would ask for test files");
  return Status();
}

Status previewUpload(const Folders& folders, const std::vector<std::string>& ownFiles) {
  return endOfAction(previewOutbox(folders, ownFiles));
}

Status createTestFiles(Exchange& exchange) {
  logger::info("Create test files");
  Status st = exchange.test();
  if (st.ok()) logger::info("Create test files finished.");
  return endOfAction(st);
}

Status uploadAll(Exchange& exchange, const Folders& folders,
                 const std::vector<std::string>& ownFiles) {
  return endOfAction(uploadOutbox(exchange, folders, ownFiles));
}
