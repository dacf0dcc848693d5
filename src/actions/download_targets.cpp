#include "actions/download_targets.h"

#include <algorithm>

#include "actions/download_names.h"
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

// The path below the inbox that a listed name is saved as: found again from
// the name whenever it is asked for, rather than held for every file.
std::string relativeOf(const ListedNames& names, size_t listed) {
  std::string relative;
  static_cast<void>(checkDownloadName(std::string(names.text(listed)), &relative));
  return relative;
}

}  // namespace

DownloadTargets::DownloadTargets(const Folders& folders, const std::vector<std::string>& ownFiles,
                                 const ListedNames& names, SavedTargets::Digest digest)
    : inboxPath_(folders.inbox),
      names_(names),
      saved_([&names](size_t listed) { return relativeOf(names, listed); }, digest) {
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

Status DownloadTargets::refusal(const Folder& inbox, size_t listed,
                                const std::string& relative) const {
  const std::string name(names_.text(listed));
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
  const std::optional<size_t> earlier = savedBefore(relative, entry, parentKnown);
  if (earlier && names_.text(*earlier) != name) {
    return refused(name, "it would replace " + joinPath(inboxPath_, relativeOf(names_, *earlier)) +
                             ", saved from \"" + std::string(names_.text(*earlier)) +
                             "\" in this run");
  }
  return Status();
}

// By the path first; a path that differs may still reach the same file
// through a link, and then the name that first saved that file's path is
// the one it would replace.
std::optional<size_t> DownloadTargets::savedBefore(const std::string& relative, const Entry& entry,
                                                   bool parentKnown) const {
  std::optional<size_t> earlier = saved_.byPath(relative);
  if (earlier || !parentKnown) return earlier;
  auto folder = savedFolders_.find(entry.first);
  if (folder == savedFolders_.end()) return std::nullopt;
  std::optional<size_t> byEntry = saved_.byEntry(folder->second, entry.second);
  if (!byEntry) return std::nullopt;
  return saved_.byPath(relativeOf(names_, *byEntry));
}

void DownloadTargets::saved(size_t listed, const std::string& relative, const Folder& folder) {
  std::optional<uint32_t> number;
  FileId id;
  if (fileIdOf(folder.fd(), folder.path(), &id).ok()) {
    number = savedFolders_.emplace(id, static_cast<uint32_t>(savedFolders_.size())).first->second;
  }
  saved_.add(listed, relative, number);
}
