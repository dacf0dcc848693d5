// What the actions share: their records in the ledger, and how they open
// the working folders.
#pragma once

#include <string>

#include "files/files.h"
#include "run/ledger.h"
#include "run/run.h"
#include "base/status.h"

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
