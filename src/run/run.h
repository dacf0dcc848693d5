// One run's state, built in main and handed to the actions: where entries
// go, what the transfers came to, whether to stop, the progress line and
// the time. Nothing of a run lives anywhere else, but what a signal
// handler records.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "run/log.h"
#include "run/progress.h"
#include "run/retry_policy.h"
#include "run/run_tally.h"
#include "run/stop.h"

class Ledger;

struct Run {
  Log& log;
  Tally& tally;
  const StopToken& stop;
  ProgressLine& progress;
  const Clock& clock;
  RetryPolicy retry = {};    // main sets it from the command line
  Ledger* ledger = nullptr;  // with --ledger: every file on record
  int groupCommit = 0;       // with --group-commit: downloads made durable together
  // With --exclude: outbox names (shell patterns) the upload leaves alone.
  std::vector<std::string> exclude = {};
  // With --min-age: an outbox file changed more recently waits; 0 without.
  long minAgeSeconds = 0;
  // A request of this run was answered with 200 using the key: a 401 after
  // that is one file's refusal, not a key that works for none.
  bool keyAccepted = false;
};
