/*
 * Works out which files an upload sends and in what order. listOutbox splits the folder's entries
 * into ordinary names and claims, recoverClaims puts a claim back among the names or queues it
 * ahead of them, and withoutExcluded filters the result, matching a queued claim by its original
 * name.
 */
#include "actions/outbox_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>

#include "files/own_files.h"
#include "text/shown_name.h"

void OutboxFiles::removeIf(const std::function<bool(const std::string& name)>& drop) {
  std::erase_if(first_, [&](const Pending& file) { return drop(file.name); });
  names_.removeIf([&](std::string_view name) { return drop(std::string(name)); });
}

Status listOutbox(const Folder& outbox, SortedNames* names, std::vector<std::string>* claims) {
  SortedNames::Builder found;
  Status st = visitFolder(outbox, [&](std::string_view name, bool isFolder) {
    if (isFolder) return;
    std::string entry(name);
    std::string original;
    if (isClaimName(entry, &original)) {
      claims->push_back(std::move(entry));
    } else {
      found.add(name);
    }
  });
  // On failure *names is untouched, but claims may already have gained entries.
  if (!st.ok()) return st;
  *names = std::move(found).sorted();
  return Status();
}

OutboxFiles recoverClaims(Log& log, const Folder& outbox, const std::vector<std::string>& claims,
                          SortedNames names) {
  struct Leftover {
    std::string claim;
    std::string name;
    timespec claimed{};  // the claiming rename set the change time
    UniqueFd lock;       // held until the claim went back
  };
  std::vector<Leftover> leftovers;
  for (const std::string& claim : claims) {
    UniqueFd lock;
    // A claim skipped here enters neither list, so this run does not send it.
    if (!isLeftoverClaim(outbox, claim, &lock)) continue;
    Leftover left{claim, "", claimTimeOf(outbox, claim), std::move(lock)};
    isClaimName(claim, &left.name);
    leftovers.push_back(std::move(left));
  }
  std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
    if (a.claimed.tv_sec != b.claimed.tv_sec) return a.claimed.tv_sec < b.claimed.tv_sec;
    if (a.claimed.tv_nsec != b.claimed.tv_nsec) return a.claimed.tv_nsec < b.claimed.tv_nsec;
    // The claim name breaks ties, so equal times still give a fixed order.
    return a.claim < b.claim;
  });
  std::vector<Pending> files;
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const Leftover& left = leftovers[i];
    // Newest means that no later leftover has the same name. With claims of a, b and a in that
    // order, the first is not newest and stays a claim, while the other two may go back.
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
      // Set even when the removal failed: the name already leads to the same file, so queueing the
      // claim too would send it twice.
      restored = true;
    } else if (newest) {
      if (Status st = restoreClaim(outbox, left.claim, left.name, &restored); !st.ok()) {
        log.error("Failed to upload " + shownName(left.name) + ": " +
                  withNamesShown(st.message(), {outbox.pathOf(left.name), left.name}));
        // The failed claim joins neither list, but a newer file already in names is still sent.
        continue;
      }
    }
    if (restored) {
      names.insert(left.name);
    } else {
      // Reached by older claims, which were never tried, and by a newest one that restoreClaim
      // left in place without an error.
      files.push_back(Pending{left.name, left.claim});
    }
  }
  return OutboxFiles(std::move(files), std::move(names));
}

OutboxFiles withoutExcluded(OutboxFiles files, const std::vector<std::string>& patterns,
                            std::vector<std::string>* leftOut) {
  if (patterns.empty()) return files;
  files.removeIf([&](const std::string& name) {
    const bool matched = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
      // With flags 0 a * also matches a leading dot, so *.tmp leaves out .a.tmp as well.
      return ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
    });
    if (matched) leftOut->push_back(name);
    return matched;
  });
  return files;
}
