#include "actions/download_saving.h"

#include <utility>

#include "base/paths.h"
#include "base/time_scale.h"
#include "text/shown_name.h"

namespace {

// A group holds at most this much content: a crash costs at most this much
// fetched again.
constexpr uint64_t kGroupBytes = uint64_t{64} << 20;

void recordDownload(FileLoop& loop, const Fetched& f, const Status& st) {
  if (!loop.keepsRecords()) return;
  FileRecord record =
      recordOf("download", f.name, st, "received", withNamesShown(st.message(), {f.path, f.name}));
  record.bytes = f.bytes;
  if (st.ok()) {
    record.path = f.path;
    if (f.sha256) record.sha256 = *f.sha256;
  }
  loop.record(record);
}

// A saved file's second record: it stays on the server, and the next run
// fetches it again.
void recordUncommitted(FileLoop& loop, const Fetched& f, const Status& st) {
  if (!loop.keepsRecords()) return;
  FileRecord record =
      recordOf("download", f.name, st, "", withNamesShown(st.message(), {f.path, f.name}));
  record.result = "uncommitted";
  record.path = f.path;
  loop.record(record);
}

}  // namespace

Saving::Saving(Run& run, FileLoop& loop, Exchange& exchange, DownloadTargets& targets)
    : run_(run), loop_(loop), exchange_(exchange), targets_(targets) {
  if (run.groupCommit > 0) {
    group_.emplace();
    groupFiles_ = ReplacementGroup::filesAllowed(static_cast<size_t>(run.groupCommit));
  }
}

Status Saving::begin(const Folder& inbox, Fetched& f) {
  const Folder* folder = f.ownFolder.get();
  Status st = group_ ? group_->folderBelow(inbox, dirName(f.relative), &folder)
                     : openBelow(inbox, dirName(f.relative), f.ownFolder.get());
  if (st.ok()) st = f.file->beginReplace(*folder, baseName(f.relative), 0644);
  return st;
}

void Saving::fetched(Fetched f, Status st) {
  if (!group_) {
    if (st.ok()) st = f.file->commit();
    if (st.ok()) targets_.saved(f.listed, f.relative, *f.ownFolder);
    if (saved(f, st)) commit({&f});
    return;
  }
  const Folder* folder = st.ok() ? &f.file->folder() : nullptr;
  if (st.ok()) st = group_->add(std::move(f.file));
  if (!st.ok()) {
    // A refusal or a silence that the next file could meet again, ending
    // the download: the files before it are saved and committed first, so
    // that a server that refuses or stalls on one file never keeps those
    // before it from moving.
    if (loop_.endsOnRepeat(st)) saveBeforeNext_ = true;
    static_cast<void>(saved(f, st));
    return;
  }
  // A file that came whole stands between two failures of one cause, as
  // its commit would without a group.
  static_cast<void>(loop_.stepEnded(st, {}));
  // Taken from now on: a later name that would land on the same file is
  // refused, as if this one were saved already.
  targets_.saved(f.listed, f.relative, *folder);
  if (waiting_.empty()) groupStart_ = run_.clock.now();
  waiting_.push_back(std::move(f));
}

bool Saving::groupDue() const {
  if (!group_.has_value() || waiting_.empty()) return false;
  return (saveBeforeNext_ || waiting_.size() >= groupFiles_ || group_->bytes() >= kGroupBytes ||
          run_.clock.now() - groupStart_ >= runSeconds(1));
}

void Saving::endGroup() {
  saveBeforeNext_ = false;
  if (!group_.has_value() || waiting_.empty()) return;
  std::vector<Status> results;
  // Once a failure ended the download (one that meets every request: a
  // group is saved before the next file after any other), or a stop's grace
  // is over, no commit follows: a file saved now would reach the inbox
  // uncommitted, and the next run would deliver it again. Dropped, it waits
  // on the server for that run alone. Within a stop's grace the group is
  // saved and committed: its files came whole before the stop.
  if (Status refused = loop_.stopAt(FileLoop::Step::FollowUp); !refused.ok()) {
    group_->abandon();
    results.assign(waiting_.size(),
                   refused.is(Status::Code::Stopped)
                       ? refused
                       : Status::error("not saved: the download ended before its group was saved"));
  } else {
    // The grace running out, or a second stop, while the contents are
    // flushed drops the group before any name, as before the flush.
    results = group_->commit([this] { return loop_.stopAt(FileLoop::Step::FollowUp); });
    if (std::string why = group_->takeFallbackNotice(); !why.empty()) {
      run_.log.info("Group commit cannot flush the inbox's file system at once (" + why +
                    "): each file is flushed on its own");
    }
  }
  std::vector<const Fetched*> kept;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (saved(waiting_[i], results[i])) kept.push_back(&waiting_[i]);
  }
  commit(kept);
  waiting_.clear();
}

// The file's save ended with st: counted, on record, and logged. True when
// it was saved.
bool Saving::saved(const Fetched& f, const Status& st) {
  loop_.count(st, f.bytes);
  recordDownload(loop_, f, st);
  if (!st.ok()) {
    if (auto error = loop_.stepEnded(st, {f.path, f.name, f.relative})) {
      if (st.is(Status::Code::LocalIo)) {
        run_.log.error("Failed to write " + shownName(f.path) + ": " + *error);
      }
      run_.log.error("Failed to download " + shownName(f.name) + ": " + *error);
    }
    return false;
  }
  run_.log.info("File saved: " + shownName(f.path));
  return true;
}

// Commits saved files in list order. Once committed the server may drop a
// file: the ledger's records of them are on disk first, or they stay.
void Saving::commit(const std::vector<const Fetched*>& files) {
  std::optional<Status> ledgerSynced;
  for (const Fetched* f : files) {
    // A saved file stays saved; its commit waits for the next run.
    if (Status refused = loop_.stopAt(FileLoop::Step::FollowUp); !refused.ok()) {
      recordUncommitted(loop_, *f, refused);
      continue;
    }
    run_.log.info("Committing download of file: " + shownName(f->name));
    if (!ledgerSynced) ledgerSynced = loop_.syncLedger();
    Status committed = *ledgerSynced;
    if (committed.ok()) committed = exchange_.commit(f->name);
    if (committed.ok()) loop_.done();
    if (!committed.ok()) recordUncommitted(loop_, *f, committed);
    if (auto error = loop_.stepEnded(committed, {f->path, f->name, f->relative})) {
      run_.log.error("Failed to delete " + shownName(f->name) + " after download: " + *error);
    }
  }
}
