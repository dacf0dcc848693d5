#include "cli/run_actions.h"

#include <functional>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/time_scale.h"
#include "cli/run_end.h"
#include "cli/startup.h"
#include "console/stdlog.h"
#include "exchange/http_exchange.h"

namespace {

bool asksForAction(const Options& options) {
  return options.testFilesCreate || options.download || options.upload;
}

// A dry run decides about no file, so it leaves no record.
Ending openLedger(const Options& options, RunParts* parts) {
  if (options.ledger.empty() || options.dryRun) return std::nullopt;
  if (Status st = parts->ledger.open(options.ledger, parts->end.runId); !st.ok()) {
    parts->log.error("Cannot open the ledger: " + st.message());
    parts->end.record(parts->run, parts->console, Outcome::Failed);
    return 1;
  }
  parts->run.ledger = &parts->ledger;
  return std::nullopt;
}

// No upload may send ferry's own files, and no download replace them.
std::vector<std::string> ownFilesOf(const Options& options, const RunParts& parts) {
  std::vector<std::string> ownFiles = {kConfigPath};
  if (!parts.lock.lockFile().empty()) ownFiles.push_back(parts.lock.lockFile());
  if (!parts.end.statusFile.empty()) ownFiles.push_back(parts.end.statusFile);
  if (!options.ledger.empty()) ownFiles.push_back(options.ledger);
  return ownFiles;
}

// The actions cannot reach the server without it; each says so.
Status requireUrl(const Settings& settings) {
  if (!settings.url.empty()) return Status();
  return Status::error("url is missing in " + std::string(kConfigPath));
}

// An empty name would be opened as no folder at all, with an error that
// names nothing.
Status requireOutbox(const Settings& settings) {
  if (!settings.outbox.empty()) return Status();
  return Status::error("outbox is missing in " + std::string(kConfigPath));
}

}  // namespace

Ending takeLock(const Options& options, std::chrono::steady_clock::time_point started,
                RunParts* parts) {
  if (!asksForAction(options)) return std::nullopt;
  bool taken = false;
  LockHolder holder;
  if (Status st = parts->lock.tryTake(".", &taken, &holder); !st.ok()) {
    parts->log.error("Cannot lock the working folder: " + st.message());
    return 1;
  }
  if (!taken) return endAsLockHeld(parts->log, holder, options);
  parts->end.locked = true;
  if (Ending ended = openLedger(options, parts)) return ended;
  installStopHandlers();
  if (options.maxTimeSeconds > 0) {
    parts->stop.setDeadline(started + runSeconds(options.maxTimeSeconds));
  }
  return std::nullopt;
}

Ending runActions(const Options& options, RunParts* parts) {
  Run& run = parts->run;
  const Settings& settings = parts->settings;
  // The URL and the key go to the exchange alone; the actions get the folders.
  HttpExchange exchange(*parts->client, settings.url, settings.apiKey, run);
  const Folders folders = foldersOf(settings);
  const std::vector<std::string> ownFiles = ownFilesOf(options, *parts);
  const bool dryRun = options.dryRun;
  struct Action {
    bool wanted;
    std::function<Status()> run;
    const char* errorPrefix;
    const char* errorEnd;
  };
  const Action actions[] = {
      {options.testFilesCreate,
       [&] { return dryRun ? previewTestFiles(run) : createTestFiles(run, exchange); },
       "Create test files error: ", ""},
      {options.upload,
       [&] {
         if (Status st = requireOutbox(settings); !st.ok()) return st;
         return dryRun ? previewUpload(run, folders, ownFiles)
                       : uploadAll(run, exchange, folders, ownFiles);
       },
       "Upload error: ", ""},
      {options.download,
       [&] {
         return dryRun ? previewDownload(run, exchange, folders, ownFiles)
                       : downloadAll(run, exchange, folders, ownFiles);
       },
       "Download error: ", "."},
  };
  bool anyRan = false;
  for (const Action& action : actions) {
    if (!action.wanted) continue;
    // An action that a stop came upon ends as stopped. A stop that came
    // between two actions, after the previous one looked for the last time,
    // is in no action's result: this one look keeps the next from starting.
    // The first action is let start, as its own start-up (claims put back,
    // leftover temporaries removed) is worth doing and it then sees the stop
    // itself. (A stop after the last action comes as late as one that
    // arrives while the run ends, which ends it normally.)
    if (anyRan && parts->stop.requested()) {
      return endByStop(run, parts->console, parts->end, options);
    }
    anyRan = true;
    Status st = requireUrl(settings);
    if (st.ok()) st = action.run();
    if (st.is(Status::Code::Stopped)) return endByStop(run, parts->console, parts->end, options);
    if (!st.ok()) {
      run.log.error(action.errorPrefix + st.message() + action.errorEnd);
      parts->end.noteActionError(st);
    }
  }
  return std::nullopt;
}

int endRun(const Options& options, RunParts* parts) {
  if (options.download || options.upload) {
    return endOfRun(parts->run, parts->console, parts->end, options.failStatus);
  }
  stdlog(parts->console, "No action specified. Use -d for download, -u for upload.",
         Priority::Advisory);
  const int status = endOfRun(parts->run, parts->console, parts->end, options.failStatus);
  // A scheduled command line that asks for nothing does nothing every
  // time; with --fail the scheduler sees that. -t alone asked for something.
  return options.failStatus && !options.testFilesCreate ? kFailedStatus : status;
}
