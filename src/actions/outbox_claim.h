// An outbox file's claim: taken for sending, taken over from a run that was
// killed, or made ahead of the file's turn; and the checks a claim makes,
// without claiming, for a dry run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/file_loop.h"
#include "actions/outbox_files.h"
#include "base/status.h"
#include "files/files.h"

// An outbox file claimed for sending, or the claim an interrupted run left
// of it taken over: the claim, the name it moves to in the sent folder, and
// how claiming it went (Code::Elsewhere: not claimed, and no failure;
// held back, with heldBack saying why, or it left the outbox meanwhile).
struct Claim {
  std::unique_ptr<ClaimedMove> file = std::make_unique<ClaimedMove>();
  std::string toName;
  Status status;
  std::optional<HoldBack> heldBack;
};

// --min-age: a file whose content changed less than `seconds` before `now`
// (seconds since the epoch) is held back; none with seconds 0.
struct MinAge {
  long seconds = 0;
  double now = 0;
};

// The claim of the file that comes next, made ahead of its turn while the
// server takes the one before, and which file that is. An uncommitted
// claim goes back when it is dropped.
class ClaimAhead {
 public:
  // The claim for file `index`: the one made ahead for it, or claimNow's.
  Claim takeFor(size_t index, const std::function<Claim()>& claimNow) {
    std::optional<Claim> ahead = std::move(claim_);
    claim_.reset();
    if (ahead && for_ == index) return std::move(*ahead);
    return claimNow();
  }
  // The claim of file `index`, made ahead of its turn.
  void make(size_t index, Claim claim) {
    claim_ = std::move(claim);
    for_ = index;
  }
  // Gives a claim made for a file that was not reached back.
  void drop() { claim_.reset(); }

 private:
  std::optional<Claim> claim_;
  size_t for_ = 0;  // the file claim_ was made for
};

// Claims the pending file for its move along route into the sent folder, or
// takes over the claim a killed run left of it; nothing in ownFiles is sent,
// and a file younger than minAge is held back.
Claim claimFile(const MoveRoute& route, const std::vector<OwnFile>& ownFiles, const MinAge& minAge,
                const Pending& pending);

// Every check claimFile makes before it claims the file; *size gets its
// size, and *heldBack why it would wait, when it would.
Status previewFile(const MoveRoute& route, const std::vector<OwnFile>& ownFiles,
                   const MinAge& minAge, const Pending& pending, uint64_t* size,
                   std::optional<HoldBack>* heldBack);
