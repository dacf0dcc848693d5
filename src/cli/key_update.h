// The key the command line gives, stored in config.json: a run that gives
// one does that and nothing else.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/run_parts.h"
#include "console/console.h"
#include "formats/settings.h"

// *key gets the key the command line gives, the one -k - reads from
// standard input included; "" for none. A read that a stop came upon, or
// that gives no key, ends the run.
Ending takeKey(const Options& options, RunParts* parts, std::string* key);

// Stores key in config.json and says so, then the run ends (a dry run only
// says it would not store it). Returns the exit status.
int storeKey(Console& console, const Options& options, Settings& settings, const std::string& key);
