// The three actions of a run, each on the exchange with the server: the
// test-file request, the outbox upload and the inbox download, and the dry
// runs of each. Each ends with Code::Stopped once a stop came while it ran.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "exchange/exchange.h"
#include "formats/settings.h"
#include "run/run.h"

Status createTestFiles(Run& run, Exchange& exchange);

// ownFiles: ferry's own files (config.json, the lock file, the status
// file), which no upload may send and no download replace; the files in the
// log folder count too.
Status uploadAll(Run& run, Exchange& exchange, const Folders& folders,
                 const std::vector<std::string>& ownFiles);

Status downloadAll(Run& run, Exchange& exchange, const Folders& folders,
                   const std::vector<std::string>& ownFiles);

// The dry runs of the three actions: each logs what the action would do,
// file by file, after the same checks, and changes nothing. Only the
// download asks the server anything: the list.
Status previewTestFiles(Run& run);
Status previewUpload(Run& run, const Folders& folders, const std::vector<std::string>& ownFiles);
Status previewDownload(Run& run, Exchange& exchange, const Folders& folders,
                       const std::vector<std::string>& ownFiles);
