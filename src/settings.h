// The settings file, config.json: read at every start, rewritten by -k.
#pragma once

#include <string>
#include <string_view>

#include "status.h"

struct Settings {
  std::string URL;     // base URL of this client's file collection
  std::string ApiKey;  // bearer key sent with every request
  std::string Inbox;   // downloads land here; created when needed
  std::string Outbox;  // files to upload; must exist
  std::string Sent;    // uploaded files move here; must exist
  std::string LogDir;  // daily log files; created when missing
};

// Reads and decodes the file. Nothing is filled unless the whole text is
// valid JSON.
Status loadSettings(const std::string& path, Settings* out);

// Decodes the text of a settings file; *out is only filled on success.
Status decodeSettings(std::string_view text, Settings* out);

// The indented six-key form that ferry writes.
std::string encodeSettings(const Settings& settings);

// Stores apiKey in settings and rewrites the file at configPath, so that the
// file holds either its old content or the whole new one.
Status updateApiKeyInConfig(const std::string& configPath, Settings& settings,
                            const std::string& apiKey);
