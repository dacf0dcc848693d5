// Where a download may not write: over ferry's own files, into its own
// folders, or over an inbox file that another listed name saved in the same
// run. Decided before any request, by path and by the identity of folders,
// so an inbox that is the working folder, or a link to it, is no way round.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/saved_targets.h"
#include "base/status.h"
#include "exchange/listed_names.h"
#include "files/files.h"
#include "formats/settings.h"

class DownloadTargets {
 public:
  // ownFiles are the paths of ferry's own files (config.json, a lock file,
  // a status file), relative to the working folder or absolute. The log
  // folder, the outbox and the sent folder come from folders. names are the
  // listed names, which outlive this.
  DownloadTargets(const Folders& folders, const std::vector<std::string>& ownFiles,
                  const ListedNames& names, SavedTargets::Digest digest = &textDigest);

  // The refusal of the listed name of index listed, whose path below the
  // inbox is relative (normalised), or success. Only looks at folders that
  // exist; inbox may be closed while it does not exist yet.
  Status refusal(const Folder& inbox, size_t listed, const std::string& relative) const;

  // Records that the listed name of index listed was saved as relative, in
  // folder.
  void saved(size_t listed, const std::string& relative, const Folder& folder);

 private:
  using Entry = std::pair<FileId, std::string>;  // a folder and a name in it
  struct OwnFile {
    std::string path;      // as given, for messages
    std::string absolute;  // normalised
    std::vector<Entry> entries;
  };
  struct OwnFolder {
    std::string what;  // "the log folder"
    std::string path;
    std::string absolute;
    FileId id;
    bool exists = false;  // a folder not made yet is known by its path only
  };

  std::string absolute(const std::string& path) const;
  void addFolder(const std::string& what, const std::string& path);
  // The listed name saved before as another name would, if any.
  std::optional<size_t> savedBefore(const std::string& relative, const Entry& entry,
                                    bool parentKnown) const;

  std::string inboxPath_;
  std::string cwd_;
  std::string inboxAbsolute_;  // the inbox as absolute() gives it
  std::vector<OwnFile> files_;
  std::vector<OwnFolder> folders_;
  const ListedNames& names_;
  // The folders files were saved in, numbered for saved_: a run's files
  // share few of them.
  std::map<FileId, uint32_t> savedFolders_;
  SavedTargets saved_;
};
