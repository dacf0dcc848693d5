#include "actions/outbox_claim.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "files/file_system.h"
#include "text/uuid.h"

namespace {

// Why the pending file waits before anything of it is claimed, with the
// sentence that says so into *said: changed within --min-age. A file that
// cannot be looked at is left to the claim, which says why.
std::optional<HoldBack> heldBackBeforeClaim(const Folder& from, const MinAge& minAge,
                                            const Pending& pending, Status* said) {
  if (minAge.seconds <= 0) return std::nullopt;
  const std::string& entry = pending.claim.empty() ? pending.name : pending.claim;
  double changed = 0;
  if (!modificationTimeOf(from.fd(), entry, &changed)) return std::nullopt;
  const double age = minAge.now - changed;
  if (age >= static_cast<double>(minAge.seconds)) return std::nullopt;
  // A time ahead of the clock is a change that has not yet settled either.
  const long ago = std::lround(std::max(0.0, std::floor(age)));
  *said = Status::error(from.pathOf(pending.name) + " changed " + std::to_string(ago) +
                            " s ago; it waits for the next run",
                        Status::Code::Elsewhere);
  return HoldBack::TooYoung;
}

// Why the claim that ended with claim.status was not taken, when it is a
// file held back rather than one gone meanwhile.
std::optional<HoldBack> heldBackByClaim(const Claim& claim) {
  if (!claim.status.is(Status::Code::Elsewhere)) return std::nullopt;
  if (claim.file->lockedByAnother()) return HoldBack::Locked;
  if (claim.file->openForWriting()) return HoldBack::OpenForWriting;
  return std::nullopt;
}

}  // namespace

Claim claimFile(const MoveRoute& route, const std::vector<OwnFile>& ownFiles, const MinAge& minAge,
                const Pending& pending) {
  Claim claim;
  const std::string& name = pending.name;
  claim.heldBack = heldBackBeforeClaim(*route.from, minAge, pending, &claim.status);
  if (claim.heldBack) return claim;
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
  claim.heldBack = heldBackByClaim(claim);
  return claim;
}

Status previewFile(const MoveRoute& route, const std::vector<OwnFile>& ownFiles,
                   const MinAge& minAge, const Pending& pending, uint64_t* size,
                   std::optional<HoldBack>* heldBack) {
  const std::string& name = pending.name;
  Status said;
  *heldBack = heldBackBeforeClaim(*route.from, minAge, pending, &said);
  if (*heldBack) return said;
  if (!utf8::isValid(name)) return Status::error("name is not valid UTF-8");
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) return st;
  const std::string& entry = pending.claim.empty() ? name : pending.claim;
  bool openForWriting = false;
  Status st = previewMove(route, entry, name, name + "." + uuid, ownFiles, size, &openForWriting);
  if (openForWriting) *heldBack = HoldBack::OpenForWriting;
  return st;
}
