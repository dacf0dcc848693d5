// Replacements made durable together: many small files cost two flushes
// for the whole group instead of two each. Once every file of the group is
// written, one syncfs of each file system they are on makes their contents
// durable; then each takes its name, in the order the files joined; then
// one fsync of the folder touched (or, for several, one syncfs again) makes
// the names durable. A file's outcome is known only after both: until then
// it is neither saved nor lost. Where the first syncfs will cover them, the
// folders made for the group's files are not synced one by one as they are
// made: it makes their entries durable with the contents.
//
// syncfs flushes the whole file system, other programs' data included, and
// only reports a failed write from Linux 5.8 on. Where it cannot be used
// (an older kernel, a file system it is not trusted on), each file is
// flushed on its own, as a single replacement does, a folder made for the
// group is synced into its parent as it is made, and the folders named in
// still once per group, after the names. Where syncfs is refused only when
// called (a system-call filter, no such call), the folders made for the
// group are synced into their parents then, before any name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "files/file_replacement.h"
#include "files/folders.h"

class ReplacementGroup {
 public:
  ReplacementGroup() = default;
  ~ReplacementGroup() { abandon(); }  // the files go before the folders they are in
  ReplacementGroup(const ReplacementGroup&) = delete;
  ReplacementGroup& operator=(const ReplacementGroup&) = delete;

  // How many files a group may hold at once: each keeps a descriptor open
  // until the group is committed. Raises the process's descriptor limit
  // where it is lower than wanted needs, up to what the system allows.
  static size_t filesAllowed(size_t wanted);

  // The folder `relative` below base, opened (and created) once per group
  // and shared by the files that go into it; like openBelow otherwise, but
  // a folder made where the group's syncfs will cover it is durable only
  // once the group's contents are. The
  // folder lives as long as the group holds a file in it.
  Status folderBelow(const Folder& base, const std::string& relative, const Folder** out);

  // Takes a replacement whose content is complete, begun in a folder from
  // folderBelow: settles it and starts its writeback. A file that fails here
  // is not taken.
  Status add(std::unique_ptr<FileReplacement> file);

  size_t size() const { return files_.size(); }
  uint64_t bytes() const { return bytes_; }

  // Makes every file durable under its name, in the order added, and
  // returns each file's outcome in that order; the group is empty
  // afterwards. A failed flush of the contents, or of a folder made for
  // the group, names no file; a failed folder flush after the names fails
  // the files named in that folder, which keep their names but are not
  // known to be durable.
  // beforeNames, once the contents are durable: a failure drops every file,
  // with that failure as its outcome, before any takes its name.
  std::vector<Status> commit(const std::function<Status()>& beforeNames = {});
  // Drops every file: none takes its name. The folders made for them are
  // synced into their parents even so, as far as that goes: a later file
  // that finds one there takes it as durable.
  void abandon();

  // Once, after the first group that could not use syncfs: why not. Empty
  // otherwise.
  std::string takeFallbackNotice();

 private:
  // What a flush of the group's file systems came to: done, ok or failed
  // with status; or not done, syncfs being of no use here for notDoneWhy,
  // and nothing flushed.
  struct FileSystemsFlush {
    Status status;
    std::string notDoneWhy;
    bool done() const { return notDoneWhy.empty(); }
  };
  FileSystemsFlush syncFileSystems() const;
  // Whether the group's one flush is expected to cover a folder made in
  // folder's file system.
  bool flushCovers(const Folder& folder) const;
  // Makes the group's contents durable, and the folders made for them; a
  // failure in the results of the files it fails.
  void flushContents(std::vector<Status>* results);
  // From now on each file is flushed on its own, for the reason why.
  void flushEachFile(std::string why);
  // Syncs into its parent each folder made for the group that no syncfs
  // covered; the first failure, once all were tried.
  Status syncMadeFolders();

  struct GroupFolder {
    std::string relative;  // below the base
    std::unique_ptr<Folder> folder;
    dev_t dev;  // its file system
    // How many levels above it a folder made for it is not yet durable in
    // its parent (openBelowUnsynced); 0 once none is.
    int unsynced;
  };
  std::vector<std::unique_ptr<FileReplacement>> files_;
  std::vector<GroupFolder> folders_;  // in the order opened
  uint64_t bytes_ = 0;
  enum class Flush { Untried, FileSystem, EachFile };
  Flush flush_ = Flush::Untried;
  std::string fallbackWhy_;
  bool fallbackSaid_ = false;
};

// Whether the file system of this type (statfs's f_type) is a local one
// whose syncfs writes its data to the disk and tells when that failed: the
// file systems trusted with a group's one flush, and with a read lease.
bool syncfsReachesTheDisk(long type);
