// The process itself: the user and groups it runs as, its limits, its end
// at once. Each call that can fail returns false with errno set when the
// kernel refuses; what a refusal means is decided by the caller.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>

uid_t effectiveUserId();
// The supplementary groups: user's, with group; or none.
bool joinGroupsOf(const std::string& user, gid_t group);
bool dropSupplementaryGroups();
// Real, effective and saved ids all set to one.
bool setAllGroupIds(gid_t group);
bool setAllUserIds(uid_t user);
bool readUserIds(uid_t* real, uid_t* effective, uid_t* saved);
bool readGroupIds(gid_t* real, gid_t* effective, gid_t* saved);
// Around a change of user ids away from root: keepCapabilities(true) lets
// the permitted capabilities outlive it, and keepLeaseCapabilityOnly then
// leaves CAP_LEASE alone, effective, and clears keeping again.
bool keepCapabilities(bool keep);
bool keepLeaseCapabilityOnly();
// Whether root's user or group id can still be taken back.
bool canRegainRoot();

// The limit on open descriptors, and a change of it.
bool openFileLimit(struct rlimit* limit);
bool setOpenFileLimit(const struct rlimit& limit);

// Ends the process at once with status, running nothing of its own: for
// when it has nowhere even to say why.
[[noreturn]] void exitAtOnce(int status);
