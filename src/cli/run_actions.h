// The run's last steps: the lock, the actions asked for, in their order,
// and the run's end.
#pragma once

#include <chrono>

#include "cli/options.h"
#include "cli/run_parts.h"

// Two runs in one folder would send every outbox file twice and write the
// same inbox files at once: a run that asks for an action takes the working
// folder's lock, or ends. It then opens the ledger, lets a stop signal stop
// it, and sets --max-time's deadline from started.
Ending takeLock(const Options& options, std::chrono::steady_clock::time_point started,
                RunParts* parts);

// Runs the actions asked for: the test-file request, the upload, the
// download. An action's error is logged and the next one runs; a stop ends
// the run.
Ending runActions(const Options& options, RunParts* parts);

// Ends a run that went through its actions; returns the exit status.
int endRun(const Options& options, RunParts* parts);
