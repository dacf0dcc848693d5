#include "actions/outbox_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>

#include "files/own_files.h"
#include "text/shown_name.h"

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

std::vector<Pending> recoverClaims(Log& log, const Folder& outbox,
                                   const std::vector<std::string>& claims,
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
    if (!isLeftoverClaim(outbox, claim, &lock)) continue;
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
      if (!removeName(outbox, left.claim)) {
        log.error("Failed to upload " + shownName(left.name) + ": " +
                  withNamesShown(systemError("remove", outbox.pathOf(left.claim), errno).message(),
                                 {outbox.pathOf(left.name), left.name}));
      }
      restored = true;
    } else if (newest) {
      if (Status st = restoreClaim(outbox, left.claim, left.name, &restored); !st.ok()) {
        log.error("Failed to upload " + shownName(left.name) + ": " +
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

std::vector<Pending> withoutExcluded(std::vector<Pending> files,
                                     const std::vector<std::string>& patterns,
                                     std::vector<std::string>* leftOut) {
  if (patterns.empty()) return files;
  std::vector<Pending> kept;
  for (Pending& file : files) {
    const bool matched = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
      return ::fnmatch(p.c_str(), file.name.c_str(), 0) == 0;
    });
    if (matched) {
      leftOut->push_back(file.name);
    } else {
      kept.push_back(std::move(file));
    }
  }
  return kept;
}
