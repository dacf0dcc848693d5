#include "files/replacement_group.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "files/file_system.h"
#include "system/process.h"

namespace {

// Files smaller than this have their writeback left to the group's syncfs.
// Starting it costs a system call that submits the pages at once (about
// 50 us for a 4 KiB file, measured: 2,000 such files took 0.1 s more of CPU
// with it); a bigger file is worth it, as its pages then reach the disk
// while the next files are fetched.
constexpr uint64_t kWritebackFrom = uint64_t{1} << 20;

// Descriptors kept for everything but the group's files: the log, the
// ledger, the connection, the lock, the group's folders, libraries.
constexpr rlim_t kOtherDescriptors = 64;

// Whether syncfs tells of a failed write: Linux does from 5.8 on. Before,
// it reported success whatever the disk did, and a group would be
// committed on a promise nobody kept.
bool syncfsReportsFailures() {
  struct utsname name {};
  if (::uname(&name) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

}  // namespace

// Whether syncfs on a file system of this type writes its data to the disk
// and tells when that failed. Elsewhere it may succeed having done nothing
// that lasts: a FUSE file system without a flush of its own, a network file
// system whose server keeps the data in its cache. There fsync of each
// file reaches what syncfs may not.
bool syncfsReachesTheDisk(long type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:  // nothing to write: memory is all it has
      return true;
    default:
      return false;
  }
}

size_t ReplacementGroup::filesAllowed(size_t wanted) {
  struct rlimit limit {};
  if (!openFileLimit(&limit)) return std::min<size_t>(wanted, 256);
  // Each file, and the folder it may be alone in, as the room below counts.
  const rlim_t needed = 2 * static_cast<rlim_t>(wanted) + kOtherDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
    if (setOpenFileLimit(raised)) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  // The group's folders take descriptors too, at most one per file.
  const rlim_t room =
      limit.rlim_cur > kOtherDescriptors ? (limit.rlim_cur - kOtherDescriptors) / 2 : 1;
  return std::max<size_t>(1, std::min<size_t>(wanted, static_cast<size_t>(room)));
}

Status ReplacementGroup::folderBelow(const Folder& base, const std::string& relative,
                                     const Folder** out) {
  auto it = std::find_if(folders_.begin(), folders_.end(),
                         [&](const GroupFolder& f) { return f.relative == relative; });
  if (it == folders_.end()) {
    GroupFolder opened{relative, std::make_unique<Folder>(), 0, 0};
    if (Status st = openBelowUnsynced(base, relative, opened.folder.get(), &opened.unsynced);
        !st.ok()) {
      return st;
    }
    FileId id;
    if (Status st = fileIdOf(opened.folder->fd(), opened.folder->path(), &id); !st.ok()) return st;
    opened.dev = id.dev;
    // Where no syncfs will cover a new folder, its entry is flushed now, as
    // without a group: left to the group's flush, a run killed meanwhile
    // would leave it unflushed to the next run, which finds the folder and
    // never flushes its parent.
    if (opened.unsynced > 0 && !flushCovers(*opened.folder)) {
      std::set<FileId> synced;
      if (Status st = syncFoldersAbove(*opened.folder, opened.unsynced, &synced); !st.ok()) {
        return st;
      }
      opened.unsynced = 0;
    }
    folders_.push_back(std::move(opened));
    it = folders_.end() - 1;
  }
  *out = it->folder.get();
  return Status();
}

Status ReplacementGroup::add(std::unique_ptr<FileReplacement> file) {
  const bool writeback = flush_ != Flush::EachFile && file->contentSize() >= kWritebackFrom;
  if (Status st = file->settle(writeback); !st.ok()) return st;
  bytes_ += file->contentSize();
  files_.push_back(std::move(file));
  return Status();
}

// The contents first, by one syncfs where it can, which also covers the
// folders made for the group; else file by file, and folder by folder.
void ReplacementGroup::flushContents(std::vector<Status>* results) {
  if (flush_ == Flush::Untried) {
    flush_ = Flush::FileSystem;
    if (!syncfsReportsFailures()) {
      flushEachFile("this kernel's syncfs does not report failed writes");
    }
  }
  bool foldersFlushed = false;
  if (flush_ == Flush::FileSystem) {
    FileSystemsFlush contents = syncFileSystems();
    // Made before it, the group's new folders are in the file systems it
    // flushed, with their files.
    foldersFlushed = contents.done() && contents.status.ok();
    if (!contents.done()) flushEachFile(std::move(contents.notDoneWhy));
    if (!contents.status.ok()) std::fill(results->begin(), results->end(), contents.status);
  }
  if (flush_ == Flush::EachFile) {
    for (size_t i = 0; i < files_.size(); ++i) (*results)[i] = files_[i]->syncContent();
  }
  if (foldersFlushed) {
    for (GroupFolder& f : folders_) f.unsynced = 0;
  } else if (Status st = syncMadeFolders(); !st.ok()) {
    // A name in a folder that may vanish is no name: as a failed flush of
    // the contents, it fails the whole group.
    for (Status& result : *results) {
      if (result.ok()) result = st;
    }
  }
}

std::vector<Status> ReplacementGroup::commit(const std::function<Status()>& beforeNames) {
  std::vector<Status> results(files_.size());
  flushContents(&results);
  // The flush may have taken long, waiting for the whole file system: what
  // came meanwhile may still drop every file before any takes its name.
  if (Status st = beforeNames ? beforeNames() : Status(); !st.ok()) {
    std::fill(results.begin(), results.end(), st);
    abandon();
    return results;
  }
  // In the order added: a name given twice ends with the later file.
  std::vector<const Folder*> touched;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!results[i].ok()) continue;
    const Folder* folder = &files_[i]->folder();
    if (std::find(touched.begin(), touched.end(), folder) == touched.end())
      touched.push_back(folder);
    results[i] = files_[i]->putUnderName();
  }
  // The names: one fsync of a single folder, or one syncfs for many, which
  // costs no more than the first and covers every folder at once.
  auto fail = [&](const Folder* in, const Status& st) {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (results[i].ok() && (in == nullptr || &files_[i]->folder() == in)) results[i] = st;
    }
  };
  bool namesFlushed = false;
  if (flush_ == Flush::FileSystem && touched.size() > 1) {
    FileSystemsFlush names = syncFileSystems();
    if (!names.status.ok()) fail(nullptr, names.status);
    // A syncfs refused only now leaves the names to their folders.
    namesFlushed = names.done();
    if (!names.done()) flushEachFile(std::move(names.notDoneWhy));
  }
  for (size_t i = 0; i < touched.size() && !namesFlushed; ++i) {
    if (Status st = touched[i]->sync(); !st.ok()) fail(touched[i], st);
  }
  abandon();
  return results;
}

// One syncfs per file system the group's folders are on, each through the
// folder opened first there: syncfs reports a failed write only when it
// came after the descriptor it is called on was opened, and the group's
// first folder there was opened before any of its files were written.
ReplacementGroup::FileSystemsFlush ReplacementGroup::syncFileSystems() const {
  std::set<dev_t> flushed;
  for (const GroupFolder& f : folders_) {
    if (!flushed.insert(f.dev).second) continue;
    struct statfs fs {};
    if (::fstatfs(f.folder->fd(), &fs) == 0 && !syncfsReachesTheDisk(fs.f_type)) {
      char type[32];
      std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(fs.f_type));
      return {Status(),
              std::string("syncfs is not known to reach the disk of file system type ") + type};
    }
    if (::syncfs(f.folder->fd()) == 0) continue;
    const int err = errno;
    // A system-call filter or a kernel without it: flushing file by file
    // still keeps every promise, only at a flush per file.
    if (err == ENOSYS || err == EPERM) {
      return {Status(), std::string("syncfs: ") + std::strerror(err)};
    }
    return {systemError("sync the file system of",
                        f.folder->path().empty() ? "." : f.folder->path(), err),
            ""};
  }
  return {};
}

bool ReplacementGroup::flushCovers(const Folder& folder) const {
  if (flush_ == Flush::EachFile || !syncfsReportsFailures()) return false;
  struct statfs fs {};
  return ::fstatfs(folder.fd(), &fs) == 0 && syncfsReachesTheDisk(fs.f_type);
}

void ReplacementGroup::flushEachFile(std::string why) {
  flush_ = Flush::EachFile;
  fallbackWhy_ = std::move(why);
}

Status ReplacementGroup::syncMadeFolders() {
  std::set<FileId> synced;
  Status first;
  for (GroupFolder& f : folders_) {
    if (f.unsynced == 0) continue;
    Status st = syncFoldersAbove(*f.folder, f.unsynced, &synced);
    f.unsynced = 0;
    if (first.ok()) first = st;
  }
  return first;
}

void ReplacementGroup::abandon() {
  files_.clear();
  static_cast<void>(syncMadeFolders());
  folders_.clear();
  bytes_ = 0;
}

std::string ReplacementGroup::takeFallbackNotice() {
  if (fallbackSaid_ || flush_ != Flush::EachFile) return "";
  fallbackSaid_ = true;
  return fallbackWhy_;
}
