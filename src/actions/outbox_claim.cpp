#include "actions/outbox_claim.h"

#include "base/utf8.h"
#include "text/uuid.h"

Claim claimFile(const MoveRoute& route, const std::vector<OwnFile>& ownFiles,
                const Pending& pending) {
  Claim claim;
  const std::string& name = pending.name;
  // The name goes into the record as JSON text; bytes that are not UTF-8
  // would reach the server as replacement characters, and two names could
  // meet.
  if (!utf8::isValid(name)) {
    claim.status = Status::error("name is not valid UTF-8");
    return claim;
  }
  // The name in the sent folder is settled before anything is sent, so a
  // name that cannot be moved there is never delivered.
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) {
    claim.status = st;
    return claim;
  }
  claim.toName = name + "." + uuid;
  claim.status = pending.claim.empty()
                     ? claim.file->claimForMove(route, name, claim.toName, ownFiles)
                     : claim.file->resumeClaim(route, pending.claim, name, claim.toName, ownFiles);
  return claim;
}

Status previewFile(const MoveRoute& route, const std::vector<OwnFile>& ownFiles,
                   const Pending& pending, uint64_t* size) {
  const std::string& name = pending.name;
  if (!utf8::isValid(name)) return Status::error("name is not valid UTF-8");
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) return st;
  const std::string& entry = pending.claim.empty() ? name : pending.claim;
  return previewMove(route, entry, name, name + "." + uuid, ownFiles, size);
}
