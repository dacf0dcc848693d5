#include "cli/key_update.h"

#include "cli/key_input.h"
#include "cli/run_end.h"
#include "cli/startup.h"

Ending takeKey(const Options& options, RunParts* parts, std::string* key) {
  *key = options.apiKey;
  if (*key != "-") return std::nullopt;
  if (Status st = readKeyFromStandardInput(parts->console, parts->stop, key);
      st.is(Status::Code::Stopped)) {
    return endByStop(parts->run, parts->console, RunEnd{}, options);
  }
  if (key->empty()) {
    say(parts->console, "Missing value for -k argument.");
    return 1;
  }
  return std::nullopt;
}

int storeKey(Console& console, const Options& options, Settings& settings, const std::string& key) {
  if (options.dryRun) {
    say(console, "Dry run: the key is not stored.", Priority::Info);
    return 0;
  }
  Status st = checkKey(key);
  if (st.ok()) st = updateApiKeyInConfig(kConfigPath, settings, key);
  if (!st.ok()) {
    say(console, "Failed to update config: " + st.message());
    return 1;
  }
  say(console, "API key updated successfully.", Priority::Info);
  return 0;
}
