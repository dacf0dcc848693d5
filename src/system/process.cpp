/*
 * Wraps the calls that read or change the process's ids, capabilities and descriptor limit,
 * leaving errno to the caller. Order matters when leaving root: the group calls need privilege, so
 * they come before setAllUserIds. keepLeaseCapabilityOnly comes after it.
 */
#include "system/process.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

// The C library has the calls, but no header of its own declares them.
extern "C" int capset(cap_user_header_t header, const cap_user_data_t data);

uid_t effectiveUserId() { return ::geteuid(); }

bool joinGroupsOf(const std::string& user, gid_t group) {
  return ::initgroups(user.c_str(), group) == 0;
}

bool dropSupplementaryGroups() { return ::setgroups(0, nullptr) == 0; }

bool setAllGroupIds(gid_t group) { return ::setresgid(group, group, group) == 0; }

bool setAllUserIds(uid_t user) { return ::setresuid(user, user, user) == 0; }

bool readUserIds(uid_t* real, uid_t* effective, uid_t* saved) {
  return ::getresuid(real, effective, saved) == 0;
}

bool readGroupIds(gid_t* real, gid_t* effective, gid_t* saved) {
  return ::getresgid(real, effective, saved) == 0;
}

bool keepCapabilities(bool keep) {
  return ::prctl(PR_SET_KEEPCAPS, keep ? 1UL : 0UL, 0UL, 0UL, 0UL) == 0;
}

bool keepLeaseCapabilityOnly() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Capabilities lie 32 to a word: CAP_LEASE, number 28, is bit 28 of word 0. Those left zero are
  // dropped.
  data[CAP_LEASE / 32].permitted = 1U << (CAP_LEASE % 32);
  data[CAP_LEASE / 32].effective = 1U << (CAP_LEASE % 32);
  const bool kept = capset(&header, data) == 0;
  // Called first so that keeping is cleared even when capset failed.
  return keepCapabilities(false) && kept;
}

// This really tries: on success the id has changed, so call it only after the drop.
bool canRegainRoot() { return ::setuid(0) == 0 || ::setgid(0) == 0; }

bool openFileLimit(struct rlimit* limit) { return ::getrlimit(RLIMIT_NOFILE, limit) == 0; }

bool setOpenFileLimit(const struct rlimit& limit) {
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void exitAtOnce(int status) { ::_exit(status); }
