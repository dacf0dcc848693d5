// What one run is made of, set up step by step in main's order. Its parts
// live in one place, as they refer to one another: the log writes to the
// console, the run holds the log, the tally and the stop.
#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "cli/run_end.h"
#include "console/console.h"
#include "files/lock_file.h"
#include "formats/settings.h"
#include "http/http.h"
#include "run/ledger.h"
#include "run/log.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/run_tally.h"
#include "run/stop.h"

// The exit status of a run that ends at a step; none where it goes on.
using Ending = std::optional<int>;

struct RunParts {
  RunParts(Console& console, const Clock& clock)
      : console(console),
        log(console),
        stop(clock),
        progress(console, clock),
        run{log, tally, stop, progress, clock},
        ledger(clock) {}
  RunParts(const RunParts&) = delete;
  RunParts& operator=(const RunParts&) = delete;

  Console& console;
  std::string identity;  // the line a root run's turn into the folder's owner logs
  RunEnd end;            // what the run's end leaves for monitoring
  // One client for every request of the run, so that the connection stays
  // open from one request to the next; made once the TLS library is known
  // to be fit for it.
  std::optional<http::Client> client;
  Settings settings;
  Log log;  // open once the settings name its folder
  Tally tally;
  StopToken stop;
  ProgressLine progress;
  Run run;
  RunLock lock;  // taken for a run that asks for an action
  Ledger ledger;
};
