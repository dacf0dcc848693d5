// The inbox download: the list, then each listed file fetched, saved and
// committed in turn.
// Long file: one flow from the list to the last commit, whose steps share
// the file loop, the ledger's records and the log entries; saving in groups
// added the part that made it long.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action.h"
#include "actions.h"
#include "digest_behind.h"
#include "download_names.h"
#include "download_targets.h"
#include "file_loop.h"
#include "files.h"
#include "paths.h"
#include "shown_name.h"
#include "time_scale.h"

namespace {

// Refused names logged in one run; a list of a million bad names would
// otherwise write hundreds of megabytes of log.
constexpr int kLoggedRefusals = 100;
// A dry run fetches nothing, so nothing slows a list of a million names
// down: past this many, the names it would download are only counted.
constexpr size_t kPreviewedNames = 1000;

// The refused names of one list: the first kLoggedRefusals logged, the
// rest counted in one entry at the end.
class Refusals {
 public:
  explicit Refusals(Log& log) : log_(log) {}

  void log(const ListedName& listed, const Status& st) {
    if (++refused_ > kLoggedRefusals) return;
    log_.info("Downloading file: " + shownName(listed));
    log_.error("Failed to download " + shownName(listed) + ": " +
               withNamesShown(st.message(), {listed.text}));
  }
  void finish() const {
    if (refused_ <= kLoggedRefusals) return;
    log_.error(std::to_string(refused_ - kLoggedRefusals) + " more refused names not logged");
  }

 private:
  Log& log_;
  int refused_ = 0;
};

// The inbox, created on the first file saved into it.
struct Inbox {
  std::string path;
  Folder folder;

  Status open() {
    if (folder.isOpen()) return Status();
    if (path.empty()) return openWorkingFolder(path, &folder);
    return openOrCreateFolder(path, &folder);
  }
};

// An inbox that can take no file would have every listed file fetched in
// full on every run, only to fail on this side. A missing inbox is judged
// where it would be made: at the nearest folder that exists.
Status checkInboxWritable(const Inbox& inbox, const std::string& path) {
  int err = 0;
  if (inbox.folder.isOpen()) {
    err = folderWriteDenied(inbox.folder.fd(), ".");
  } else {
    std::string existing = path;
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0 && errno == ENOENT && existing != "." &&
           existing != "/") {
      existing = dirName(existing);
    }
    err = folderWriteDenied(AT_FDCWD, existing);
    // A path that cannot lead to a folder fails the first save, which says why.
    if (err == ENOENT || err == ENOTDIR) err = 0;
  }
  if (err == 0) return Status();
  return Status::error("cannot save files in the inbox " +
                           (path.empty() ? std::string(".") : path) + ": " + std::strerror(err),
                       Status::Code::LocalIo);
}

// Every check a listed name must pass before any request is made for it.
// A name that fails is refused: neither fetched nor committed, left on the
// server. *relative gets its path below the inbox.
Status checkBeforeRequest(const ListedName& name, const Inbox& inbox,
                          const DownloadTargets& targets, std::string* relative) {
  if (Status st = checkNameLength(name); !st.ok()) return st;
  if (Status st = checkDownloadName(name.text, relative); !st.ok()) return st;
  if (isTemporaryName(baseName(*relative))) {
    return Status::error("refused file name " + name.text +
                         ": ferry keeps its temporary files under such names");
  }
  return targets.refusal(inbox.folder, name.text, *relative);
}

// A listed name on its way into the inbox: fetched whole into a
// replacement, then saved, then committed.
struct Fetched {
  std::string name;                   // as listed
  std::string relative;               // its path below the inbox, as checkBeforeRequest gave it
  std::string path;                   // the inbox joined with relative
  uint64_t bytes = 0;                 // received
  std::optional<std::string> sha256;  // with a ledger, once received whole
  std::unique_ptr<FileReplacement> file = std::make_unique<FileReplacement>();
};

// Fetches the file into f.file, which nobody else sees; it takes the name
// only once the whole file came and is on disk. Its folder is *ownFolder,
// or the group's when there is one. A file that could not be written comes
// back as Code::LocalIo. The caller logs the name's "Downloading file:"
// entry, or leaves it out past the logged failures.
Status fetchFile(Run& run, const FileLoop& loop, Exchange& exchange, Inbox& inbox,
                 ReplacementGroup* group, Folder* ownFolder, Fetched& f) {
  const Folder* folder = nullptr;
  auto ensureOpen = [&]() -> Status {
    if (f.file->fd() >= 0) return Status();
    Status st = inbox.open();
    if (st.ok() && group != nullptr)
      st = group->folderBelow(inbox.folder, dirName(f.relative), &folder);
    if (st.ok() && group == nullptr) {
      st = openBelow(inbox.folder, dirName(f.relative), ownFolder);
      folder = ownFolder;
    }
    if (st.ok()) st = f.file->beginReplace(*folder, baseName(f.relative), 0644);
    return st;
  };
  // Beside the decode, on a thread of its own: no second read, and the hash
  // overlaps with the transfer.
  std::optional<DigestBehind> digest;
  if (run.ledger != nullptr) digest.emplace();
  auto sink = [&](const char* data, size_t size) -> Status {
    if (Status st = ensureOpen(); !st.ok()) return st;
    if (digest) digest->update(data, size);
    return f.file->write(data, size);
  };

  run.progress.begin(f.name);
  Status st = exchange.fetch(f.name, sink);
  run.progress.end();
  if (st.ok()) st = ensureOpen();
  st = loop.unlessStopped(std::move(st));
  f.bytes = f.file->contentSize();
  if (st.ok() && digest) f.sha256 = digest->hex();
  return st;
}

void recordDownload(Run& run, const Fetched& f, const Status& st) {
  if (run.ledger == nullptr) return;
  FileRecord record =
      recordOf("download", f.name, st, "received", withNamesShown(st.message(), {f.path, f.name}));
  record.bytes = f.bytes;
  if (st.ok()) {
    record.path = f.path;
    if (f.sha256) record.sha256 = *f.sha256;
  }
  writeRecord(run, record);
}

// A saved file's second record: it stays on the server, and the next run
// fetches it again.
void recordUncommitted(Run& run, const Fetched& f, const Status& st) {
  if (run.ledger == nullptr) return;
  FileRecord record =
      recordOf("download", f.name, st, "", withNamesShown(st.message(), {f.path, f.name}));
  record.result = "uncommitted";
  record.path = f.path;
  writeRecord(run, record);
}

// The files of one download after their fetch: saved, each at once or a
// group together, and then committed in list order.
class Saving {
 public:
  Saving(Run& run, FileLoop& loop, Exchange& exchange, DownloadTargets& targets)
      : run_(run), loop_(loop), exchange_(exchange), targets_(targets) {
    if (run.groupCommit > 0) {
      group_.emplace();
      groupFiles_ = ReplacementGroup::filesAllowed(static_cast<size_t>(run.groupCommit));
    }
  }

  ReplacementGroup* group() { return group_ ? &*group_ : nullptr; }

  // A file whose fetch ended with st. Without a group it is saved and
  // committed now; in a group it waits for the group's end.
  void fetched(Fetched f, Status st, Folder& ownFolder) {
    if (!group_) {
      if (st.ok()) st = f.file->commit();
      if (st.ok()) targets_.saved(f.name, f.relative, ownFolder);
      if (saved(f, st)) commit({&f});
      return;
    }
    const Folder* folder = st.ok() ? &f.file->folder() : nullptr;
    if (st.ok()) st = group_->add(std::move(f.file));
    if (!st.ok()) {
      static_cast<void>(saved(f, st));
      return;
    }
    // Taken from now on: a later name that would land on the same file is
    // refused, as if this one were saved already.
    targets_.saved(f.name, f.relative, *folder);
    if (waiting_.empty()) groupStart_ = run_.clock.now();
    waiting_.push_back(std::move(f));
  }

  // Before the next file: whether the group waited long enough, or holds
  // enough, to be saved now.
  bool groupDue() const {
    return !waiting_.empty() && (waiting_.size() >= groupFiles_ || group_->bytes() >= kGroupBytes ||
                                 run_.clock.now() - groupStart_ >= runSeconds(1));
  }

  // Saves the group's files, or drops them all once a stop came: a file
  // fetched but not yet saved is not kept then, as without a group.
  void endGroup() {
    if (waiting_.empty()) return;
    std::vector<Status> results;
    if (run_.stop.requested()) {
      group_->abandon();
      results.assign(waiting_.size(), run_.stop.error());
    } else {
      results = group_->commit();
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

 private:
  // A group holds at most this much content: a crash costs at most this
  // much fetched again.
  static constexpr uint64_t kGroupBytes = uint64_t{64} << 20;

  // The file's save ended with st: counted, on record, and logged. True
  // when it was saved.
  bool saved(const Fetched& f, const Status& st) {
    loop_.count(st, f.bytes);
    recordDownload(run_, f, st);
    if (!st.ok()) {
      loop_.stepEnded(st, {f.path, f.name, f.relative}, [&](const std::string& error) {
        if (st.is(Status::Code::LocalIo)) {
          run_.log.error("Failed to write " + shownName(f.path) + ": " + error);
        }
        run_.log.error("Failed to download " + shownName(f.name) + ": " + error);
      });
      return false;
    }
    run_.log.info("File saved: " + shownName(f.path));
    return true;
  }

  // Commits saved files in list order. Once committed the server may drop
  // a file: the ledger's records of them are on disk first, or they stay.
  void commit(const std::vector<const Fetched*>& files) {
    std::optional<Status> ledgerSynced;
    for (const Fetched* f : files) {
      // A saved file stays saved; its commit waits for the next run.
      if (Status refused = loop_.followUpRefused(); !refused.ok()) {
        recordUncommitted(run_, *f, refused);
        continue;
      }
      run_.log.info("Committing download of file: " + shownName(f->name));
      if (!ledgerSynced) ledgerSynced = syncLedger(run_);
      Status committed = *ledgerSynced;
      if (committed.ok()) committed = exchange_.commit(f->name);
      if (committed.ok()) loop_.done();
      if (!committed.ok()) recordUncommitted(run_, *f, committed);
      loop_.stepEnded(committed, {f->path, f->name, f->relative}, [&](const std::string& error) {
        run_.log.error("Failed to delete " + shownName(f->name) + " after download: " + error);
      });
    }
  }

  Run& run_;
  FileLoop& loop_;
  Exchange& exchange_;
  DownloadTargets& targets_;
  std::optional<ReplacementGroup> group_;
  size_t groupFiles_ = 0;
  std::vector<Fetched> waiting_;  // fetched into the group, in list order
  std::chrono::steady_clock::time_point groupStart_;
};

// The names the server holds, and the proof that the inbox can take them,
// before any of them is fetched.
Status listForInbox(Exchange& exchange, const Inbox& inbox, const std::string& path,
                    std::vector<ListedName>* files) {
  if (Status st = exchange.list(files); !st.ok()) return st;
  if (files->empty()) return Status();
  if (Status st = checkInboxWritable(inbox, path); !st.ok()) {
    return stoppedAction(st, files->size());
  }
  return Status();
}

Status downloadInbox(Run& run, Exchange& exchange, const Folders& folders,
                     const std::vector<std::string>& ownFiles) {
  // Under the run lock no other ferry writes here: what looks like ferry's
  // temporary file is a leftover of a run that was killed. A missing inbox
  // is created with the first file saved.
  Inbox inbox{folders.inbox, Folder()};
  if (openWorkingFolder(folders.inbox, &inbox.folder).ok()) {
    removeLeftoverTemporaries(inbox.folder);
  }

  std::vector<ListedName> files;
  if (Status st = listForInbox(exchange, inbox, folders.inbox, &files); !st.ok()) return st;

  DownloadTargets targets(folders, ownFiles);
  // A file is done once committed; the rest stays on the server for the
  // next run. A file's outcome is its fetch's, or, once fetched, its
  // commit's.
  FileLoop loop(run, tally::Action::Download);
  Refusals refusals(run.log);
  Saving saving(run, loop, exchange, targets);
  for (const ListedName& listed : files) {
    if (!loop.goesOn()) break;
    if (saving.groupDue()) saving.endGroup();
    const std::string& fname = listed.text;
    std::string relative;
    if (Status st = checkBeforeRequest(listed, inbox, targets, &relative); !st.ok()) {
      // Refused before any request: a failed file, stop or not.
      run.tally.countFile(tally::Action::Download, false, 0);
      refusals.log(listed, st);
      writeRecord(run, recordOf("download", fname, st, "", withNamesShown(st.message(), {fname})));
      continue;
    }
    // Past the logged failures a name's start is no longer worth an entry:
    // most of them would fail the same way. A saved file still gets its own.
    if (loop.logsEach()) run.log.info("Downloading file: " + shownName(fname));
    Fetched f{fname, relative, joinPath(inbox.path, relative), 0, std::nullopt};
    Folder ownFolder;
    Status st = fetchFile(run, loop, exchange, inbox, saving.group(), &ownFolder, f);
    saving.fetched(std::move(f), std::move(st), ownFolder);
  }
  saving.endGroup();
  refusals.finish();
  loop.logSummary();
  return loop.outcome(files.size(), "Download finished.");
}

// The list, and every check of each listed name that comes before its
// fetch; nothing fetched, written or committed, and the inbox's leftovers
// stay for a real run to remove.
Status previewInbox(Run& run, Exchange& exchange, const Folders& folders,
                    const std::vector<std::string>& ownFiles) {
  Inbox inbox{folders.inbox, Folder()};
  // A missing inbox is no refusal: a real run creates it.
  static_cast<void>(openWorkingFolder(folders.inbox, &inbox.folder));
  std::vector<ListedName> files;
  if (Status st = listForInbox(exchange, inbox, folders.inbox, &files); !st.ok()) return st;

  const DownloadTargets targets(folders, ownFiles);
  FileLoop loop(run, tally::Action::Download);
  Refusals refusals(run.log);
  size_t previewed = 0;
  for (const ListedName& listed : files) {
    if (!loop.goesOn()) break;
    std::string relative;
    if (Status st = checkBeforeRequest(listed, inbox, targets, &relative); !st.ok()) {
      refusals.log(listed, st);
      continue;
    }
    if (++previewed <= kPreviewedNames) run.log.info("Would download " + shownName(listed));
  }
  if (previewed > kPreviewedNames) {
    run.log.info(std::to_string(previewed - kPreviewedNames) +
                 " more files would be downloaded; not logged one by one");
  }
  refusals.finish();
  return loop.outcome(files.size(), "Download finished (dry run).");
}

}  // namespace

Status previewDownload(Run& run, Exchange& exchange, const Folders& folders,
                       const std::vector<std::string>& ownFiles) {
  return endOfAction(run, previewInbox(run, exchange, folders, ownFiles));
}

Status downloadAll(Run& run, Exchange& exchange, const Folders& folders,
                   const std::vector<std::string>& ownFiles) {
  return endOfAction(run, downloadInbox(run, exchange, folders, ownFiles));
}
