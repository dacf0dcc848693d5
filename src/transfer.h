// The three actions of a run, each on the server protocol: the test-file
// request, the outbox upload and the inbox download.
#pragma once

#include <string>
#include <vector>

#include "http.h"
#include "settings.h"
#include "status.h"

Status createTestFiles(const Settings& settings);

Status uploadAll(const Settings& settings);

// ownFiles: ferry's own files (config.json, the lock file, the status
// file), which no download may replace.
Status downloadAll(const Settings& settings, const std::vector<std::string>& ownFiles);
// Commits one saved file; *response tells what the server answered.
Status deleteFile(const Settings& settings, const std::string& fileName,
                  http::Response* response);
