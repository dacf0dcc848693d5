#include "files/file_owners.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "files/unique_fd.h"

namespace {

// The largest entry buffer tried: far more than any real entry needs.
constexpr size_t kMostEntryBytes = size_t{1} << 20;

// path as one word for a shell: quoted unless it holds only characters
// that no shell treats specially.
std::string shellWord(const std::string& path) {
  const char* const plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/+:@%,=";
  if (!path.empty() && path.find_first_not_of(plain) == std::string::npos) return path;
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

Status lookUpUser(uid_t uid, UserEntry* out) {
  *out = UserEntry{false, std::to_string(uid), 0};
  std::vector<char> buffer(16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < kMostEntryBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == 0 && found != nullptr) {
      *out = UserEntry{true, found->pw_name, found->pw_gid};
      return Status();
    }
    // Each of these is how some user database says "no such user".
    if (err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM) {
      return Status();
    }
    return Status::error("cannot look up user " + std::to_string(uid) + ": " + std::strerror(err));
  }
}

std::string userName(uid_t uid) {
  UserEntry user;
  if (!lookUpUser(uid, &user).ok()) return std::to_string(uid);
  return user.name;
}

Status folderOwner(const std::string& path, uid_t* uid, gid_t* gid) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.isOpen()) return systemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return systemError("stat", path, errno);
  *uid = st.st_uid;
  *gid = st.st_gid;
  return Status();
}

std::string ownerNote(int dirFd, const std::string& name, const std::string& shown, int err) {
  const uid_t self = ::geteuid();
  if ((err != EACCES && err != EPERM) || self == 0) return "";
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || st.st_uid == self) return "";
  const std::string owner = userName(st.st_uid);
  struct stat working {};
  // The working folder's owner runs ferry there: its files are right as
  // they are, and the run is in the wrong hands.
  if (::stat(".", &working) == 0 && working.st_uid == st.st_uid && st.st_uid != 0) {
    return " (" + shown + " belongs to " + owner + ", who owns the working folder: run ferry as " +
           owner + ")";
  }
  const std::string me = userName(self);
  // A folder may be shared on purpose (a collector's, a sticky one), where
  // a group or an ACL gives the run its way in as well.
  return " (" + shown + " belongs to " + owner + ", not to " + me + ": chown " + shellWord(me) +
         " " + shellWord(shown) + (S_ISDIR(st.st_mode) ? ", or let " + me + " write in it" : "") +
         ")";
}

std::string ownerNote(const std::string& path, int err) {
  struct stat st {};
  const bool missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  const std::string at = missing ? dirName(path) : path;
  return ownerNote(AT_FDCWD, at, at, err);
}

Status noted(const Status& st, const std::string& note) {
  return note.empty() ? st : Status::error(st.message() + note, st.code());
}

Status ownedError(const std::string& op, const std::string& path, int err) {
  return noted(systemError(op, path, err), ownerNote(path, err));
}
