// The inbox download: the list, then each listed file fetched, saved and
// committed in turn.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/download_names.h"
#include "actions/download_saving.h"
#include "actions/download_targets.h"
#include "actions/file_loop.h"
#include "actions/working_folder.h"
#include "base/paths.h"
#include "files/files.h"
#include "formats/digest_behind.h"
#include "formats/sha256.h"
#include "text/shown_name.h"

namespace {

// A dry run fetches nothing, so nothing slows a list of a million names
// down: past this many, the names it would download are only counted.
constexpr size_t kPreviewedNames = 1000;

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
  const std::string shown = path.empty() ? std::string(".") : path;
  std::string note;
  if (inbox.folder.isOpen()) {
    err = folderWriteDenied(inbox.folder.fd(), ".");
    note = ownerNote(inbox.folder.fd(), ".", shown, err);
  } else {
    std::string existing = path;
    while (isMissing(existing) && existing != "." && existing != "/") {
      existing = dirName(existing);
    }
    err = folderWriteDenied(AT_FDCWD, existing);
    // A path that cannot lead to a folder fails the first save, which says why.
    if (err == ENOENT || err == ENOTDIR) err = 0;
  }
  if (err == 0) return Status();
  return Status::error("cannot save files in the inbox " + shown + ": " + std::strerror(err) + note,
                       Status::Code::LocalIo);
}

// A refused name's entries, while refusals are logged one by one.
void logRefusal(Run& run, const ListedName& listed, const std::optional<std::string>& error) {
  if (!error) return;
  run.log.info("Downloading file: " + shownName(listed));
  run.log.error("Failed to download " + shownName(listed) + ": " + *error);
}

// Every check a listed name must pass before any request is made for it.
// A name that fails is refused: neither fetched nor committed, left on the
// server. *relative gets its path below the inbox.
Status checkBeforeRequest(const ListedName& name, size_t listed, const Inbox& inbox,
                          const DownloadTargets& targets, std::string* relative) {
  if (Status st = checkNameLength(name); !st.ok()) return st;
  if (Status st = checkDownloadName(name.text, relative); !st.ok()) return st;
  if (isTemporaryName(baseName(*relative))) {
    return Status::error("refused file name " + name.text +
                         ": ferry keeps its temporary files under such names");
  }
  return targets.refusal(inbox.folder, listed, *relative);
}

// Fetches the file into f.file, which nobody else sees; it takes the name
// only once the whole file came and is on disk. Where it is written saving
// decides. A file that could not be written comes back as Code::LocalIo.
// The caller logs the name's "Downloading file:" entry, or leaves it out
// past the logged failures.
Status fetchFile(Run& run, const FileLoop& loop, Exchange& exchange, Inbox& inbox, Saving& saving,
                 Fetched& f) {
  auto ensureOpen = [&]() -> Status {
    if (f.file->fd() >= 0) return Status();
    Status st = inbox.open();
    if (st.ok()) st = saving.begin(inbox.folder, f);
    return st;
  };
  // Each piece hashed while it is written, on another thread: no second
  // read, no copy, and the hash overlaps with the write.
  std::optional<Sha256> sum;
  std::optional<DigestWhile> digest;
  if (run.ledger != nullptr) digest.emplace(sum.emplace());
  auto sink = [&](const char* data, size_t size) -> Status {
    if (Status st = ensureOpen(); !st.ok()) return st;
    auto write = [&] { return f.file->write(data, size); };
    return digest ? digest->update(data, size, write) : write();
  };

  run.progress.begin(f.name);
  Status st = exchange.fetch(f.name, sink);
  run.progress.end();
  if (st.ok()) st = ensureOpen();
  st = loop.stopAt(FileLoop::Step::Keep, st);
  f.bytes = f.file->contentSize();
  if (st.ok() && sum) f.sha256 = sum->hex();
  return st;
}

// The names the server holds, and the proof that the inbox can take them,
// before any of them is fetched.
Status listForInbox(Exchange& exchange, const Inbox& inbox, const std::string& path,
                    ListedNames* files) {
  if (Status st = exchange.list(files); !st.ok()) return st;
  if (files->empty()) return Status();
  if (Status st = checkInboxWritable(inbox, path); !st.ok()) {
    return stoppedAction(st, files->size());
  }
  return Status();
}

Status downloadInbox(Run& run, FileLoop& loop, Exchange& exchange, const Folders& folders,
                     const std::vector<std::string>& ownFiles) {
  // Under the run lock no other ferry writes here: what looks like ferry's
  // temporary file is a leftover of a run that was killed. A missing inbox
  // is created with the first file saved.
  Inbox inbox{folders.inbox, Folder()};
  if (openWorkingFolder(folders.inbox, &inbox.folder).ok()) {
    removeLeftoverTemporaries(inbox.folder);
  }

  ListedNames files;
  if (Status st = listForInbox(exchange, inbox, folders.inbox, &files); !st.ok()) return st;

  DownloadTargets targets(folders, ownFiles, files);
  // A file is done once committed; the rest stays on the server for the
  // next run. A file's outcome is its fetch's, or, once fetched, its
  // commit's.
  Saving saving(run, loop, exchange, targets);
  for (size_t i = 0; i < files.size(); ++i) {
    // A group's commits may end the download: the next file waits for them.
    if (saving.groupDue()) saving.endGroup();
    if (!loop.stopAt(FileLoop::Step::NextFile).ok()) break;
    const ListedName listed = files[i];
    const std::string& fname = listed.text;
    std::string relative;
    if (Status st = checkBeforeRequest(listed, i, inbox, targets, &relative); !st.ok()) {
      logRefusal(run, listed, loop.refused(st, {fname}));
      FileRecord record =
          recordOf("download", fname, st, "", withNamesShown(st.message(), {fname}));
      record.nameBytes = listed.length;  // a name too long to keep is held as its head
      loop.record(record);
      continue;
    }
    // Past the logged failures a name's start is no longer worth an entry:
    // most of them would fail the same way. A saved file still gets its own.
    if (loop.logsEach()) run.log.info("Downloading file: " + shownName(fname));
    Fetched f{fname, i, relative, joinPath(inbox.path, relative), 0, std::nullopt};
    Status st = fetchFile(run, loop, exchange, inbox, saving, f);
    saving.fetched(std::move(f), std::move(st));
  }
  saving.endGroup();
  loop.logSummary();
  return loop.outcome(files.size(), "Download finished.");
}

// The list, and every check of each listed name that comes before its
// fetch; nothing fetched, written or committed, and the inbox's leftovers
// stay for a real run to remove.
Status previewInbox(Run& run, FileLoop& loop, Exchange& exchange, const Folders& folders,
                    const std::vector<std::string>& ownFiles) {
  Inbox inbox{folders.inbox, Folder()};
  // A missing inbox is no refusal: a real run creates it.
  static_cast<void>(openWorkingFolder(folders.inbox, &inbox.folder));
  ListedNames files;
  if (Status st = listForInbox(exchange, inbox, folders.inbox, &files); !st.ok()) return st;

  const DownloadTargets targets(folders, ownFiles, files);
  size_t previewed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!loop.stopAt(FileLoop::Step::NextFile).ok()) break;
    const ListedName listed = files[i];
    std::string relative;
    if (Status st = checkBeforeRequest(listed, i, inbox, targets, &relative); !st.ok()) {
      logRefusal(run, listed, loop.refused(st, {listed.text}));
      continue;
    }
    if (++previewed <= kPreviewedNames) run.log.info("Would download " + shownName(listed));
  }
  if (previewed > kPreviewedNames) {
    run.log.info(std::to_string(previewed - kPreviewedNames) +
                 " more files would be downloaded; not logged one by one");
  }
  loop.logSummary();
  return loop.outcome(files.size(), "Download finished (dry run).");
}

}  // namespace

Status previewDownload(Run& run, Exchange& exchange, const Folders& folders,
                       const std::vector<std::string>& ownFiles) {
  FileLoop loop(run, std::nullopt);
  return loop.stopAt(FileLoop::Step::End, previewInbox(run, loop, exchange, folders, ownFiles));
}

Status downloadAll(Run& run, Exchange& exchange, const Folders& folders,
                   const std::vector<std::string>& ownFiles) {
  FileLoop loop(run, tally::Action::Download);
  return loop.stopAt(FileLoop::Step::End, downloadInbox(run, loop, exchange, folders, ownFiles));
}
