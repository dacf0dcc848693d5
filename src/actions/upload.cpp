// The outbox upload: each file claimed, sent and moved into the sent folder
// in turn, and its dry run.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "actions/actions.h"
#include "actions/file_loop.h"
#include "actions/outbox_claim.h"
#include "actions/outbox_files.h"
#include "actions/working_folder.h"
#include "files/files.h"
#include "formats/sha256.h"
#include "text/shown_name.h"

namespace {

bool sameFolder(const Folder& a, const Folder& b) {
  FileId ia;
  FileId ib;
  return fileIdOf(a.fd(), a.path(), &ia).ok() && fileIdOf(b.fd(), b.path(), &ib).ok() && ia == ib;
}

// What became of a file sent: its size once claimed and, once it moved,
// where it is and, with a ledger, its checksum.
struct Uploaded {
  std::optional<uint64_t> bytes;
  std::string sentPath;
  std::string sha256;
  std::optional<HoldBack> heldBack;  // why it was not claimed, when it waits
  // A writer came for it once its body went out: it stayed in the outbox.
  bool stayed = false;
  std::string leaseUnusable;  // why no lease told of writers
};

// Sends the claimed file and moves it into the sent folder; meanwhile is
// work for the wait for the server's answer. An uncommitted claim goes
// back when it is dropped.
Status uploadClaimed(Run& run, Exchange& exchange, const MoveRoute& route, const std::string& name,
                     Claim& claim, const std::function<void()>& meanwhile, Uploaded* out) {
  if (!claim.status.ok()) {
    out->heldBack = claim.heldBack;
    return claim.status;
  }
  ClaimedMove& file = *claim.file;
  out->bytes = file.contentSize();
  out->leaseUnusable = file.leaseUnusable();

  // The checksum is of the bytes that went out, taken as they were read.
  std::optional<Sha256> digest;
  if (run.ledger != nullptr) digest.emplace();
  run.progress.begin(name);
  OutgoingFile outgoing{file.fd(), file.contentSize(), name, route.from->pathOf(name),
                        digest ? &*digest : nullptr};
  outgoing.whileAnswerAwaited = meanwhile;
  outgoing.writerCame = [&file] { return file.writerCame(); };
  outgoing.letWriterGo = [&file] { file.letWriterGo(); };
  outgoing.sizeHeld = [&file] { return file.leaseUnbroken(); };
  Status posted = exchange.upload(outgoing);
  run.progress.end();
  if (!posted.ok()) return posted;
  if (digest) out->sha256 = digest->hex();
  // The server has the version claimed; the writer's next one is sent by
  // the next run, so the file goes back rather than into the sent folder.
  if (file.writerCame()) {
    file.abandon();
    out->stayed = true;
    out->sentPath = route.from->pathOf(name);
    return Status();
  }
  // The server has the file now: it moves even when a stop was asked for
  // meanwhile, or the next run would deliver it again.
  if (Status st = file.commit(); !st.ok()) return st;
  out->sentPath = route.to->pathOf(claim.toName);
  return Status();
}

void recordUpload(FileLoop& loop, const std::string& name, const std::string& path,
                  const Status& st, const Uploaded& uploaded) {
  if (!loop.keepsRecords()) return;
  FileRecord record =
      recordOf("upload", name, st, "sent", withNamesShown(st.message(), {path, name}));
  record.bytes = uploaded.bytes;
  record.sha256 = uploaded.sha256;
  record.path = uploaded.sentPath;
  loop.record(record);
}

// What every file of one upload shares: the files in their order, the
// outbox, whether the sent folder opened, what is never sent, and the route
// of the moves, and which files are too young to go.
struct Batch {
  const OutboxFiles& files;
  const Folder& outbox;
  const Status& sentOpened;
  const std::vector<OwnFile>& ownFiles;
  const MoveRoute& route;
  MinAge minAge;
  bool* leaseFallbackSaid;  // whether the run said why no lease was used
};

// Sends file i under its claim, the one made ahead for it or one made now,
// and moves it into the sent folder.
Status sendFile(Run& run, const FileLoop& loop, Exchange& exchange, const Batch& batch, size_t i,
                const Pending& file, ClaimAhead& ahead, Uploaded* out) {
  Claim claim =
      ahead.takeFor(i, [&] { return claimFile(batch.route, batch.ownFiles, batch.minAge, file); });
  // The claim costs its system calls, a rename among them; made while the
  // server takes this file, they do not wait for its answer. Not for a file
  // of this one's name: this one, should it go back, would then find its
  // name free and take it, and the next run would send the older version
  // after the newer.
  auto claimNext = [&, i] {
    if (i + 1 == batch.files.size() || batch.files.nameOf(i + 1) == file.name ||
        !loop.stopAt(FileLoop::Step::NextFile).ok()) {
      return;
    }
    ahead.make(i + 1, claimFile(batch.route, batch.ownFiles, batch.minAge, batch.files[i + 1]));
  };
  return uploadClaimed(run, exchange, batch.route, file.name, claim, claimNext, out);
}

// Once per run: a file sent without a lease may have been sent while a
// writer still had it open.
void noteLeaseUnusable(Run& run, const Batch& batch, const std::string& path,
                       const Uploaded& uploaded) {
  if (uploaded.leaseUnusable.empty() || *batch.leaseFallbackSaid) return;
  *batch.leaseFallbackSaid = true;
  run.log.info("A read lease cannot tell whether another process is writing " + shownName(path) +
               ": " + uploaded.leaseUnusable +
               "; such files are sent as they are, and --min-age is the fallback");
}

// File i of the upload, from its first entry to its outcome.
void uploadFile(Run& run, FileLoop& loop, Exchange& exchange, const Batch& batch, size_t i,
                ClaimAhead& ahead) {
  const Pending file = batch.files[i];
  const std::string path = batch.outbox.pathOf(file.name);
  if (!file.claim.empty()) {
    run.log.info("An interrupted run left an older " + shownName(path) + " as " +
                 shownName(file.claim));
  }
  // Every file keeps this entry: a success logs nothing else, and the
  // outbox, not the server, sets how many there are.
  run.log.info("Uploading " + shownName(path));
  Uploaded uploaded;
  const Status st = batch.sentOpened.ok()
                        ? sendFile(run, loop, exchange, batch, i, file, ahead, &uploaded)
                        : batch.sentOpened;
  recordUpload(loop, file.name, path, st, uploaded);
  noteLeaseUnusable(run, batch, path, uploaded);
  // Held back, another run's or another process's, or gone: said once, and
  // no failure.
  if (st.is(Status::Code::Elsewhere)) {
    loop.leftAlone(st, uploaded.heldBack);
    return;
  }
  loop.count(st, uploaded.bytes.value_or(0));
  if (uploaded.stayed) {
    run.log.info(shownName(path) +
                 " was opened for writing by another process after it was sent; it stays in the "
                 "outbox and is sent again by the next run");
  } else if (st.ok()) {
    loop.done();
  }
  if (auto error = loop.stepEnded(st, {path, file.name})) {
    run.log.error("Failed to upload " + shownName(file.name) + ": " + *error);
  }
}

// A claim renames in the outbox and the move renames into the sent folder.
// A folder that refuses either would see each file delivered on every run
// and never moved, so this is known before anything is sent; the count of
// files waiting goes into the error. An empty outbox needs neither.
Status checkMovesAllowed(const Folder& outbox, const Folder& sent, const Status& sentOpened,
                         const Folders& folders, size_t files) {
  if (files == 0) return Status();
  Status st;
  const std::string sentShown = folders.sent.empty() ? std::string(".") : folders.sent;
  if (int err = folderWriteDenied(outbox.fd(), "."); err != 0) {
    st = Status::error("cannot claim files in the outbox " + folders.outbox + ": " +
                           std::strerror(err) + ownerNote(outbox.fd(), ".", folders.outbox, err),
                       Status::Code::LocalIo);
  } else if (int err = sentOpened.ok() ? folderWriteDenied(sent.fd(), ".") : 0; err != 0) {
    st = Status::error("cannot move files into the sent folder " + sentShown + ": " +
                           std::strerror(err) + ownerNote(sent.fd(), ".", sentShown, err),
                       Status::Code::LocalIo);
  }
  return st.ok() ? st : stoppedAction(st, files);
}

// Opens the sent folder into *sent, its outcome in *opened: without one,
// every file reports why and stays. Fails when it is the outbox itself,
// whose every file would be sent again by every run, under ever longer
// names.
Status openSentFolder(const Folders& folders, const Folder& outbox, Folder* sent, Status* opened) {
  *opened = openWorkingFolder(folders.sent, sent);
  if (opened->ok() && sameFolder(*sent, outbox)) {
    return Status::error("the sent folder is the outbox");
  }
  return Status();
}

// --min-age as of now.
MinAge minAgeOf(const Run& run) {
  using namespace std::chrono;
  return MinAge{run.minAgeSeconds,
                duration<double>(run.clock.wallNow().time_since_epoch()).count()};
}

// The files whose names --exclude matches are left alone, and counted; a
// dry run names each.
OutboxFiles leaveOutExcluded(const Run& run, FileLoop& loop, const Folder& outbox,
                             OutboxFiles files, bool dryRun) {
  std::vector<std::string> leftOut;
  files = withoutExcluded(std::move(files), run.exclude, &leftOut);
  for (std::string& name : leftOut) name = outbox.pathOf(name);
  loop.leftOut(leftOut, dryRun);
  return files;
}

Status uploadOutbox(Run& run, FileLoop& loop, Exchange& exchange, const Folders& folders,
                    const std::vector<std::string>& ownPaths) {
  Folder outbox;
  SortedNames names;
  std::vector<std::string> claims;
  if (Status st = openFolder(folders.outbox, &outbox); !st.ok()) return st;
  if (Status st = listOutbox(outbox, &names, &claims); !st.ok()) return st;
  // Claims a killed run left go back before any check below can refuse the
  // whole upload: a refused upload leaves the outbox as producers left it.
  const OutboxFiles files = leaveOutExcluded(
      run, loop, outbox, recoverClaims(run.log, outbox, claims, std::move(names)), false);
  Folder sent;
  Status sentOpened;
  if (Status st = openSentFolder(folders, outbox, &sent, &sentOpened); !st.ok()) return st;
  if (Status st = checkMovesAllowed(outbox, sent, sentOpened, folders, files.size()); !st.ok()) {
    return st;
  }
  // No link or hard link in the outbox sends the key, the log or the like.
  const std::vector<OwnFile> ownFiles = ownFilesByIdentity(ownPaths, folders.logDir);
  // What holds for every move of the batch is looked up once.
  const MoveRoute route = sentOpened.ok() ? routeBetween(outbox, sent) : MoveRoute{};
  // The next file's claim, taken while the server had the one before.
  ClaimAhead ahead;
  bool leaseFallbackSaid = false;
  const Batch batch{files, outbox, sentOpened, ownFiles, route, minAgeOf(run), &leaseFallbackSaid};
  for (size_t i = 0; i < files.size() && loop.stopAt(FileLoop::Step::NextFile).ok(); ++i) {
    uploadFile(run, loop, exchange, batch, i, ahead);
  }
  // A claim made ahead for a file the loop did not reach goes back before
  // the folders are synced.
  ahead.drop();
  loop.logSummary();
  // Once per batch: after a power cut at most the last moves are undone,
  // and those files are sent again.
  if (loop.doneCount() > 0) {
    for (const Folder* folder : {&sent, &outbox}) {
      if (Status st = folder->sync(); !st.ok()) run.log.error("Upload error: " + st.message());
    }
  }
  return loop.outcome(files.size(), "Upload finished.");
}

Status previewOutbox(Run& run, FileLoop& loop, const Folders& folders,
                     const std::vector<std::string>& ownPaths) {
  Folder outbox;
  SortedNames names;
  std::vector<std::string> claims;
  if (Status st = openFolder(folders.outbox, &outbox); !st.ok()) return st;
  Folder sent;
  Status sentOpened;
  if (Status st = openSentFolder(folders, outbox, &sent, &sentOpened); !st.ok()) return st;
  if (Status st = listOutbox(outbox, &names, &claims); !st.ok()) return st;
  // A claim is put back, or sent first, only by a run that may change the
  // outbox; here it is only named.
  std::vector<Pending> first;
  std::sort(claims.begin(), claims.end());
  for (const std::string& claim : claims) {
    Pending pending{"", claim};
    isClaimName(claim, &pending.name);
    run.log.info("An interrupted run left " + shownName(outbox.pathOf(pending.name)) + " as " +
                 shownName(claim) + "; a real run puts it back or sends it first");
    first.push_back(std::move(pending));
  }
  const OutboxFiles files =
      leaveOutExcluded(run, loop, outbox, OutboxFiles(std::move(first), std::move(names)), true);
  if (Status st = checkMovesAllowed(outbox, sent, sentOpened, folders, files.size()); !st.ok()) {
    return st;
  }
  const std::vector<OwnFile> ownFiles = ownFilesByIdentity(ownPaths, folders.logDir);
  const MoveRoute route = sentOpened.ok() ? routeBetween(outbox, sent) : MoveRoute{};
  const MinAge minAge = minAgeOf(run);
  // Only local checks fail here, none of which ends the action.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!loop.stopAt(FileLoop::Step::NextFile).ok()) break;
    const Pending file = files[i];
    uint64_t size = 0;
    std::optional<HoldBack> heldBack;
    Status st =
        sentOpened.ok() ? previewFile(route, ownFiles, minAge, file, &size, &heldBack) : sentOpened;
    if (st.is(Status::Code::Elsewhere)) {
      loop.leftAlone(st, heldBack);
      continue;
    }
    if (st.ok()) {
      run.log.info("Would upload " + shownName(file.name) + " (" + std::to_string(size) +
                   " bytes)");
    }
    if (auto error = loop.stepEnded(st, {outbox.pathOf(file.name), file.name})) {
      run.log.error("Failed to upload " + shownName(file.name) + ": " + *error);
    }
  }
  loop.logSummary();
  return loop.outcome(files.size(), "Upload finished (dry run).");
}

}  // namespace

Status previewUpload(Run& run, const Folders& folders, const std::vector<std::string>& ownFiles) {
  FileLoop loop(run, std::nullopt);
  return loop.stopAt(FileLoop::Step::End, previewOutbox(run, loop, folders, ownFiles));
}

Status uploadAll(Run& run, Exchange& exchange, const Folders& folders,
                 const std::vector<std::string>& ownFiles) {
  FileLoop loop(run, tally::Action::Upload);
  return loop.stopAt(FileLoop::Step::End, uploadOutbox(run, loop, exchange, folders, ownFiles));
}
