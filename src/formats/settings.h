// The settings file, config.json: read at every start, rewritten by -k.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

struct Settings {
  std::string url;     // base URL of this client's file collection
  std::string apiKey;  // bearer key sent with every request
  std::string inbox;   // downloads land here; created when needed
  std::string outbox;  // files to upload; must exist
  std::string sent;    // uploaded files move here; must exist
  std::string logDir;  // daily log files; created when missing
};

// The folders a run works in, as the settings name them: all that the
// actions need of the settings (the URL and the key go to the exchange).
struct Folders {
  std::string inbox;
  std::string outbox;
  std::string sent;
  std::string logDir;
};

Folders foldersOf(const Settings& settings);

// What a loaded file deserves a word about; none of it stops a run.
struct SettingsAdvice {
  std::vector<std::string> unknownKeys;  // members naming none of the six, each once
  bool readableByOthers = false;         // group or others may read the file, key and all
};

// Reads and decodes the file. Nothing is filled unless the whole text is
// valid JSON. A decoding error starts with the path and, where the JSON
// reader knows it, "line L, column C" (columns count characters).
Status loadSettings(const std::string& path, Settings* out, SettingsAdvice* advice = nullptr);

// Decodes the text of a settings file; *out is only filled on success.
// unknownKeys, when given, gets the keys that name none of the six.
Status decodeSettings(std::string_view text, Settings* out,
                      std::vector<std::string>* unknownKeys = nullptr);

// The one known key (as written: "url", "logDir") that `unknown` is one edit
// away from, case aside: a letter added, dropped or changed, or two
// neighbouring letters swapped. "" when there is none.
std::string resembledKey(const std::string& unknown);

// The value of the known key `key` in settings; "" for any other key.
const std::string& settingOf(const Settings& settings, const std::string& key);

// The indented six-key form that ferry writes.
std::string encodeSettings(const Settings& settings);

// Stores apiKey in settings and rewrites the file at configPath, so that the
// file holds either its old content or the whole new one. When configPath is
// a link, the file it leads to is rewritten in its own folder and the link
// kept (see openFileBehindLinks for the links refused).
Status updateApiKeyInConfig(const std::string& configPath, Settings& settings,
                            const std::string& apiKey);
