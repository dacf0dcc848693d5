#include "actions/download_targets.h"

#include <algorithm>

#include "base/paths.h"

namespace {

// The folder and name that a path names, if its folder exists.
bool entryOf(const std::string& path, std::pair<FileId, std::string>* out) {
  std::string folder = dirName(path);
  Folder dir;
  if (!openFolder(folder, &dir).ok()) return false;
  FileId id;
  bool known = fileIdOf(dir.fd(), folder, &id).ok();
  *out = {id, baseName(path)};
  return known;
}

Status refused(const std::string& name, const std::string& reason) {
  return Status::error("refused file name \"" + name + "\": " + reason);
}

}  // namespace

DownloadTargets::DownloadTargets(const Folders& folders, const std::vector<std::string>& ownFiles)
    : inboxPath_(folders.inbox) {
  cwd_ = workingFolderPath();
  inboxAbsolute_ = absolute(inboxPath_);
  for (const std::string& path : ownFiles) {
    OwnFile own{path, absolute(path), {}};
    // The name as given, and where a link there leads: replacing either
    // changes the file.
    Entry entry;
    if (entryOf(path, &entry)) own.entries.push_back(entry);
    if (std::string real; realPathOf(path, &real) && entryOf(real, &entry)) {
      own.entries.push_back(entry);
    }
    files_.push_back(std::move(own));
  }
  addFolder("the log folder", folders.logDir);
  addFolder("the outbox", folders.outbox);
  addFolder("the sent folder", folders.sent);
}

std::string DownloadTargets::absolute(const std::string& path) const {
  return !path.empty() && path[0] == '/' ? cleanPath(path) : cleanPath(cwd_ + "/" + path);
}

// A folder that does not exist yet is ferry's all the same: a download must
// not make it. An empty path is the working folder, as the log folder and
// the sent folder read it.
void DownloadTargets::addFolder(const std::string& what, const std::string& path) {
  Folder dir;
  FileId id;
  const bool exists =
      openFolder(path.empty() ? "." : path, &dir).ok() && fileIdOf(dir.fd(), path, &id).ok();
  folders_.push_back({what, path.empty() ? "." : path, absolute(path), id, exists});
}

Status DownloadTargets::refusal(const Folder& inbox, const std::string& name,
                                const std::string& relative) const {
  const std::string target = absolute(joinPath(inboxPath_, relative));
  // The inbox and the folders on the way to the target, and the target
  // itself if it is a folder: each may be one of ferry's.
  std::vector<FileId> folders;
  if (inbox.isOpen()) folders = existingFoldersBelow(inbox, relative);
  const size_t depth = static_cast<size_t>(std::count(relative.begin(), relative.end(), '/'));
  const bool parentKnown = folders.size() > depth;
  const Entry entry{parentKnown ? folders[depth] : FileId{}, baseName(relative)};

  for (const OwnFile& own : files_) {
    bool same = target == own.absolute;
    for (const Entry& e : own.entries) same = same || (parentKnown && e == entry);
    if (same) return refused(name, "it would replace ferry's own file " + own.path);
  }
  // Only a folder at or below the inbox is within a download's reach.
  auto within = [](const std::string& path, const std::string& folder) {
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
  };
  for (const OwnFolder& own : folders_) {
    bool inside = within(own.absolute, inboxAbsolute_) && within(target, own.absolute);
    for (const FileId& id : folders) inside = inside || (own.exists && id == own.id);
    if (inside) return refused(name, "it would be saved in " + own.what + " " + own.path);
  }
  auto earlier = savedPaths_.find(relative);
  if (earlier == savedPaths_.end() && parentKnown) {
    auto byEntry = savedEntries_.find(entry);
    if (byEntry != savedEntries_.end()) earlier = savedPaths_.find(byEntry->second);
  }
  if (earlier != savedPaths_.end() && earlier->second != name) {
    return refused(name, "it would replace " + joinPath(inboxPath_, earlier->first) +
                             ", saved from \"" + earlier->second + "\" in this run");
  }
  return Status();
}

void DownloadTargets::saved(const std::string& name, const std::string& relative,
                            const Folder& folder) {
  savedPaths_.emplace(relative, name);
  FileId id;
  if (fileIdOf(folder.fd(), folder.path(), &id).ok()) {
    savedEntries_.emplace(Entry{id, baseName(relative)}, relative);
  }
}
