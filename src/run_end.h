// How a run ends: the exit status it ends with, and what it leaves behind
// for monitoring (the status file) when it took the lock.
#pragma once

#include <string>

#include "console.h"
#include "options.h"
#include "run.h"
#include "run_lock.h"
#include "settings.h"
#include "status_file.h"

// --fail: an argument ferry does not know; nothing was done.
constexpr int kUsageStatus = 2;
// --fail: the run reached its end, but logged an ERROR.
constexpr int kFailedStatus = 3;

// What the end of a run that took the lock leaves behind, for monitoring.
struct RunEnd {
  const Settings* settings = nullptr;  // null until they are loaded
  std::string statusFile;              // "" when none was asked for
  std::string runId;                   // "" when none could be made
  double startSeconds = 0;
  bool locked = false;
  bool dryRun = false;  // a dry run leaves the last real run's outcome

  // Writes the status file for the run's outcome, when there is one to write.
  void record(Run& run, Console& console, Outcome outcome) const;
};

// A run that ends with status 1 at start-up, before it took the lock. One
// that asked for an action still leaves its failure in the status file, so
// that monitoring sees a broken config.json; it takes the lock for that,
// and when another run holds it the file is that run's to write. Returns 1.
int endAtStartup(Console& console, const RunEnd& end, const Options& options);

// A run that was stopped by a signal ends as killed by it, so that whoever
// started it (a shell, systemd) sees why: this raises the signal and
// returns only where that does not end the process. One that reached
// --max-time was not killed: it ends as a run that logged an ERROR.
int endByStop(Run& run, Console& console, const RunEnd& end, const Options& options);

// A run that reached its end: with --fail, an ERROR on the way shows in the
// exit status.
int endOfRun(Run& run, Console& console, const RunEnd& end, bool failStatus);

// Another run holds the working folder's lock, as holder: it does the work,
// and this one is no failure, unless the holder is stuck.
int endAsLockHeld(Log& log, const LockHolder& holder, const Options& options);
