// What the actions share: when one cause ends an action, how an action
// ends, and how they open the working folders.
#pragma once

#include <cstddef>
#include <string>

#include "files/files.h"
#include "run/ledger.h"
#include "run/run.h"
#include "base/status.h"

// The one-cause stop: whether a file's failure ends the action, so that the
// other files do not each wait out the same failure. A failure that cannot
// depend on the file (Code::Unreachable) ends it at once; one that may
// (Code::NoAnswer, or the key refused with 401 while no request of the run
// has been answered with 200 using it) ends it only when the next file
// meets the same, so that a server that refuses one file never keeps the
// files after it from moving. Once the key was accepted, a 401 is the
// file's own refusal (a permission per file) and ends nothing.
class OneCauseStop {
 public:
  // Called once per step of a file that was tried, with its result: true
  // when the action ends here. keyAccepted: as Run::keyAccepted.
  bool endsAction(const Status& st, bool keyAccepted);
  // Whether st, met again by the next file, would end the action.
  static bool endsOnRepeat(const Status& st, bool keyAccepted) {
    return repeatableOf(st, keyAccepted) != Repeatable::None;
  }

 private:
  enum class Repeatable { None, KeyRefused, NoAnswer };
  static Repeatable repeatableOf(const Status& st, bool keyAccepted);

  Repeatable last_ = Repeatable::None;
};

// The action's error once such a failure stopped it.
Status stoppedAction(const Status& cause, size_t left);

// A stop that came while the action ran is how it ends, whatever else it
// met on the way: the run then ends by the stop.
Status endOfAction(const Run& run, Status st);

// Puts the record in the run's ledger, when it keeps one. The first record
// that cannot be written is an ERROR; the run goes on, and no downloaded
// file is committed after it (see syncLedger).
void writeRecord(Run& run, const FileRecord& record);

// Makes the ledger's records durable before a step that lets the server
// drop a file, so that no file leaves the server without its record on
// disk. Ok without a ledger.
Status syncLedger(const Run& run);

// The sent folder and the inbox may be empty in the settings: files then go
// to the working folder itself, and messages show their bare names.
Status openWorkingFolder(const std::string& path, Folder* out);
