#include "cli/run_identity.h"

#include <cerrno>
#include <cstring>

#include "files/file_owners.h"
#include "system/process.h"

namespace {

// The owner whose identity the run takes.
struct Owner {
  uid_t uid = 0;
  gid_t group = 0;
  UserEntry user;
};

Status refused(const Owner& owner, const std::string& why) {
  return Status::error("Cannot run as " + owner.user.name +
                       ", the owner of the working folder, instead of root: " + why +
                       "; nothing done.");
}

Status callFailed(const Owner& owner, const char* call) {
  return refused(owner, std::string(call) + ": " + std::strerror(errno));
}

// Groups first, as a process that is no longer root may not change them.
Status becomeOwner(const Owner& owner) {
  if (owner.user.found) {
    if (!joinGroupsOf(owner.user.name, owner.group)) {
      return callFailed(owner, "initgroups");
    }
  } else if (!dropSupplementaryGroups()) {
    return callFailed(owner, "setgroups");
  }
  if (!setAllGroupIds(owner.group)) {
    return callFailed(owner, "setresgid");
  }
  // CAP_LEASE alone outlives the change, so that the run can take read
  // leases on files that producers of other users own; without it (not in
  // the bounding set) such files are sent as the run cannot tell of their
  // writers.
  const bool keeping = keepCapabilities(true);
  if (!setAllUserIds(owner.uid)) return callFailed(owner, "setresuid");
  if (keeping) (void)keepLeaseCapabilityOnly();
  return Status();
}

// Every id is the owner's, and root is out of reach: kept capabilities
// (securebits set by whoever started the run) would let it come back.
Status checkBecame(const Owner& owner) {
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (!readUserIds(&ruid, &euid, &suid) || !readGroupIds(&rgid, &egid, &sgid)) {
    return callFailed(owner, "getresuid");
  }
  const bool owners = ruid == owner.uid && euid == owner.uid && suid == owner.uid &&
                      rgid == owner.group && egid == owner.group && sgid == owner.group;
  if (!owners) return refused(owner, "the ids did not all change");
  if (canRegainRoot()) {
    return refused(owner, "root's privileges could still be taken back");
  }
  return Status();
}

}  // namespace

Status takeFolderOwnersIdentity(std::string* said) {
  said->clear();
  if (effectiveUserId() != 0) return Status();
  Owner owner;
  gid_t folderGroup = 0;
  if (Status st = folderOwner(".", &owner.uid, &folderGroup); !st.ok()) {
    return Status::error("Cannot tell who owns the working folder: " + st.message() +
                         "; nothing done.");
  }
  if (owner.uid == 0) return Status();
  if (Status st = lookUpUser(owner.uid, &owner.user); !st.ok()) {
    owner.user.name = std::to_string(owner.uid);
    return refused(owner, st.message());
  }
  owner.group = owner.user.found ? owner.user.group : folderGroup;
  if (Status st = becomeOwner(owner); !st.ok()) return st;
  if (Status st = checkBecame(owner); !st.ok()) return st;
  *said = "Running as " + owner.user.name + " (uid " + std::to_string(owner.uid) + ", gid " +
          std::to_string(owner.group) + (owner.user.found ? "" : ", no supplementary groups") +
          "), the owner of the working folder, instead of root: what this run makes is " +
          owner.user.name + "'s.";
  return Status();
}
