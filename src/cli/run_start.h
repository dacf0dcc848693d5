// The run's first steps, up to the activity log and the choices the
// command line makes: each returns the exit status where the run ends at it.
#pragma once

#include "cli/options.h"
#include "cli/run_parts.h"
#include "console/console.h"

// --help and --version are answered, and a usage error ends the run, before
// anything else is done.
Ending answerAtOnce(Console& console, const Options& options);

// Starts the run: the banner and the unknown arguments it ignores, a root
// run's turn into the working folder's owner, the run's id, the TLS library
// and the HTTP client, the settings and the advice on them, the activity
// log. startSeconds: when the run started, for its status file.
Ending startRun(const Options& options, double startSeconds, RunParts* parts);

// Takes the run's choices from the command line: a value that does not
// hold, or a path refused for a record, stops it; the retries and the group
// commit go to the run.
Ending takeChoices(const Options& options, RunParts* parts);
