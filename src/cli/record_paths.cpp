#include "cli/record_paths.h"

#include "cli/startup.h"
#include "files/lock_file.h"
#include "files/record_file.h"
#include "run/log.h"

std::string recordPathRefusal(RecordRole role, const Options& options, const Settings* settings) {
  const bool ledger = role == RecordRole::Ledger;
  const std::string& path = ledger ? options.ledger : options.statusFile;
  const std::string& other = ledger ? options.statusFile : options.ledger;
  if (path.empty()) return "";
  RecordFileRules rules;
  rules.files.push_back({kConfigPath, std::string(kConfigPath) + ", which holds the settings"});
  rules.files.push_back({kLockFileName, std::string("the lock file ") + kLockFileName});
  if (!other.empty())
    rules.files.push_back({other, (ledger ? "the status file " : "the ledger ") + other});
  if (settings != nullptr) {
    rules.folders = {{settings->outbox, "the outbox " + settings->outbox},
                     {settings->sent, "the sent folder " + settings->sent},
                     {settings->inbox, "the inbox " + settings->inbox}};
    rules.logDir = settings->logDir;
    rules.isDayLog = isDayLogName;
  }
  const Status st =
      checkRecordFile(path, ledger ? RecordWrite::Append : RecordWrite::Replace, rules);
  if (st.ok()) return "";
  return std::string(ledger ? "The ledger" : "The status file") + " cannot be " + st.message() +
         ".";
}
