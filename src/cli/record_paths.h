// Which paths --ledger and --status-file may take: the rules of
// record_file.h, filled in from the command line and the settings.
#pragma once

#include <string>

#include "cli/options.h"
#include "formats/settings.h"

enum class RecordRole { Ledger, StatusFile };

// "" when the role's path may be used (none given included); otherwise the
// sentence that stops the run: "The ledger cannot be config.json, which
// holds the settings." and the like (see checkRecordFile).
// settings: null before they are read, when neither the folders nor the log
// folder are known yet.
std::string recordPathRefusal(RecordRole role, const Options& options, const Settings* settings);
