#include "system/process.h"

#include <grp.h>
#include <unistd.h>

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

bool canRegainRoot() { return ::setuid(0) == 0 || ::setgid(0) == 0; }

bool openFileLimit(struct rlimit* limit) { return ::getrlimit(RLIMIT_NOFILE, limit) == 0; }

bool setOpenFileLimit(const struct rlimit& limit) {
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void exitAtOnce(int status) { ::_exit(status); }
