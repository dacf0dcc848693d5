// How a run ends: the exit status it ends with, and what it leaves behind
// for monitoring (the status file) when it took the lock.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/status_file.h"
#include "console/console.h"
#include "files/lock_file.h"
#include "formats/settings.h"
#include "run/run.h"

// A usage error (see isUsageError); nothing was done.
constexpr int kUsageStatus = 2;
// --fail: the run reached its end, but logged an ERROR.
constexpr int kFailedStatus = 3;
// --fail: as kFailedStatus, and an action ended at a cause that meets every
// file (no connection, TLS, a proxy, the key refused, a silent server): an
// outage rather than a bad file.
constexpr int kEveryFileStatus = 4;
// --fail: the run was stopped by --max-time, whatever else it met.
constexpr int kMaxTimeStatus = 5;

// What the end of a run that took the lock leaves behind, for monitoring.
struct RunEnd {
  const Settings* settings = nullptr;  // null until they are loaded
  std::string statusFile;              // "" when none was asked for
  std::string runId;                   // "" when none could be made
  double startSeconds = 0;
  bool locked = false;
  bool dryRun = false;        // a dry run leaves the last real run's outcome
  bool everyFileMet = false;  // an action ended at a cause that meets every file

  // An action ended with the error st, which main logs: the run notes
  // whether its cause meets every file.
  void noteActionError(const Status& st);

  // Writes the status file for the run's outcome, when there is one to write.
  void record(Run& run, Console& console, Outcome outcome) const;
};

// A usage error: each unknown argument named as unknownArgumentText says,
// then why nothing was done. Returns kUsageStatus.
int endAtUsageError(Console& console, const Options& options);

// A run that ends with status 1 at start-up, before it took the lock. One
// that asked for an action still leaves its failure in the status file, so
// that monitoring sees a broken config.json; it takes the lock for that,
// and when another run holds it the file is that run's to write. Returns 1.
int endAtStartup(Console& console, const RunEnd& end, const Options& options);

// A run that was stopped by a signal ends as killed by it, so that whoever
// started it (a shell, systemd) sees why: this raises the signal and
// returns only where that does not end the process. One that reached
// --max-time was not killed: it ends with kMaxTimeStatus under --fail, and
// 0 without.
int endByStop(Run& run, Console& console, const RunEnd& end, const Options& options);

// A run that reached its end: with --fail, an ERROR on the way shows in the
// exit status, as kEveryFileStatus where an action ended at a cause that
// meets every file.
int endOfRun(Run& run, Console& console, const RunEnd& end, bool failStatus);

// Another run holds the working folder's lock, as holder: it does the work,
// and this one is no failure, unless the holder is stuck.
int endAsLockHeld(Log& log, const LockHolder& holder, const Options& options);
