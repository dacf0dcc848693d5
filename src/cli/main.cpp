// ferry: one batch of file exchange with the server, then exit.

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "base/escape.h"
#include "http/http.h"
#include "actions/actions.h"
#include "exchange/http_exchange.h"
#include "cli/key_input.h"
#include "run/ledger.h"
#include "run/log.h"
#include "cli/options.h"
#include "cli/record_paths.h"
#include "run/run.h"
#include "cli/run_end.h"
#include "cli/run_identity.h"
#include "files/lock_file.h"
#include "formats/settings.h"
#include "cli/startup.h"
#include "cli/status_file.h"
#include "cli/usage.h"
#include "console/stdlog.h"
#include "run/stop.h"
#include "base/time_scale.h"
#include "http/tls_library.h"
#include "text/uuid.h"

namespace {

// Direct answers to the user go to standard output; under -q an error goes
// to standard error, with the ERROR entries. A path in an error is one
// line of valid UTF-8 there too.
void say(Console& console, const std::string& text, Priority priority = Priority::Error) {
  const bool toErrors = console.quiet() && priority == Priority::Error;
  console.write(toErrors ? Stream::Errors : Stream::Output, priority, escape::oneLine(text) + "\n");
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

int main(int argc, char** argv) {
  const Clock clock;
  const auto started = clock.now();
  openStandardDescriptors();
  // A reader that went away (ferry -d | head) must not end the run midway:
  // console writes fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  const double startSeconds = epochSeconds();
  const Options options = scanOptions(std::vector<std::string>(argv + 1, argv + argc));
  Console console(options.quiet);
  if (options.help || options.version) {
    console.write(Stream::Output, Priority::Info, options.help ? usageText() : versionText());
    return 0;
  }
  // A scheduled command line with a typo would otherwise run without the
  // option meant (a dry run that sends, a misspelt -u that does nothing).
  if (isUsageError(options)) return endAtUsageError(console, options);
  if (!options.quiet) printBanner(console);
  for (const UnknownArgument& arg : options.unknown) {
    if (!arg.shown.empty()) advise(console, "Ignoring unknown argument: " + arg.shown);
  }
  // A run as root in another user's folder becomes that user before it
  // opens any file of the run (run_identity.h).
  std::string identity;
  if (Status st = takeFolderOwnersIdentity(&identity); !st.ok()) {
    stdlog(console, st.message());
    return 1;
  }
  // The run's one id, for every record it leaves; none is no reason to stop.
  std::string runId;
  if (!newUuid(&runId).ok()) runId.clear();
  // What the end of the run leaves for monitoring; from the options alone,
  // so that a run that fails before its settings are read still says so.
  RunEnd end{nullptr, options.statusFile, runId, startSeconds, false, options.dryRun};
  if (Status st = http::requireOpenSsl(); !st.ok()) {
    stdlog(console, st.message());
    return endAtStartup(console, end, options);
  }
  // One client for every request of the run, so that the connection stays
  // open from one request to the next.
  http::Client client;
  if (const Status& st = client.setup(); !st.ok()) {
    stdlog(console, "Cannot set up the HTTP client safely: " + st.message());
    return endAtStartup(console, end, options);
  }
  if (options.verbose) client.traceToStandardError(console);

  Settings settings;
  SettingsAdvice advice;
  if (Status st = loadSettings(kConfigPath, &settings, &advice); !st.ok()) {
    stdlog(console, "Failed to load settings: " + st.message());
    return endAtStartup(console, end, options);
  }
  adviseOnSettings(console, advice, settings);
  end.settings = &settings;

  // An empty folder name would put the log files wherever the path joining
  // leads; the folder is created when missing, but it must be named.
  if (settings.logDir.empty()) {
    stdlog(console, "Failed to init logger: logDir is missing in " + std::string(kConfigPath));
    return endAtStartup(console, end, options);
  }
  Log log(console);
  if (Status st = log.open(settings.logDir); !st.ok()) {
    stdlog(console, "Failed to init logger: " + st.message());
    return endAtStartup(console, end, options);
  }
  if (!identity.empty()) log.info(identity);
  Tally tally;
  StopToken stop(clock);
  ProgressLine progress(console, clock);
  Run run{log, tally, stop, progress, clock};

  const bool download = options.download;
  const bool upload = options.upload;
  const bool testFilesCreate = options.testFilesCreate;
  // A value that does not hold stops the run before it does anything.
  if (!options.valueError.empty()) {
    say(console, options.valueError);
    return endAtStartup(console, end, options);
  }
  run.retry = RetryPolicy{options.retries, options.retryMaxTimeSeconds};
  run.groupCommit = options.groupCommit;
  // Records kept in the settings, the lock, a log, a pipe or a folder whose
  // files move would destroy them or hold the run up; a bad ledger still
  // leaves its failure in the status file.
  if (std::string why = recordPathRefusal(RecordRole::StatusFile, options, &settings);
      !why.empty()) {
    say(console, why);
    return 1;
  }
  if (std::string why = recordPathRefusal(RecordRole::Ledger, options, &settings); !why.empty()) {
    say(console, why);
    return endAtStartup(console, end, options);
  }
  std::string apiKey = options.apiKey;
  if (apiKey == "-") {
    if (Status st = readKeyFromStandardInput(console, stop, &apiKey);
        st.is(Status::Code::Stopped)) {
      return endByStop(run, console, RunEnd{}, options);
    }
    if (apiKey.empty()) {
      say(console, "Missing value for -k argument.");
      return 1;
    }
  }

  const bool dryRun = options.dryRun;
  if (dryRun) log.info("Dry run: nothing will be sent, fetched, moved or committed.");

  if (!apiKey.empty() && dryRun) {
    say(console, "Dry run: the key is not stored.", Priority::Info);
    return 0;
  }
  if (!apiKey.empty()) {
    Status st = checkKey(apiKey);
    if (st.ok()) st = updateApiKeyInConfig(kConfigPath, settings, apiKey);
    if (!st.ok()) {
      say(console, "Failed to update config: " + st.message());
      return 1;
    }
    say(console, "API key updated successfully.", Priority::Info);
    return 0;
  }

  // Two runs in one folder would send every outbox file twice and write
  // the same inbox files at once.
  RunLock lock;
  Ledger ledger(clock);
  if (testFilesCreate || download || upload) {
    bool taken = false;
    LockHolder holder;
    if (Status st = lock.tryTake(".", &taken, &holder); !st.ok()) {
      log.error("Cannot lock the working folder: " + st.message());
      return 1;
    }
    if (!taken) return endAsLockHeld(log, holder, options);
    end.locked = true;
    // A dry run decides about no file, so it leaves no record.
    if (!options.ledger.empty() && !dryRun) {
      if (Status st = ledger.open(options.ledger, end.runId); !st.ok()) {
        log.error("Cannot open the ledger: " + st.message());
        end.record(run, console, Outcome::Failed);
        return 1;
      }
      run.ledger = &ledger;
    }
    installStopHandlers();
    if (options.maxTimeSeconds > 0) {
      stop.setDeadline(started + runSeconds(options.maxTimeSeconds));
    }
  }

  // The URL and the key go to the exchange alone; the actions get the folders.
  HttpExchange exchange(client, settings.url, settings.apiKey, run);
  const Folders folders = foldersOf(settings);
  // No upload may send ferry's own files, and no download replace them.
  std::vector<std::string> ownFiles = {kConfigPath};
  if (!lock.lockFile().empty()) ownFiles.push_back(lock.lockFile());
  if (!end.statusFile.empty()) ownFiles.push_back(end.statusFile);
  if (!options.ledger.empty()) ownFiles.push_back(options.ledger);

  struct Action {
    bool wanted;
    std::function<Status()> run;
    const char* errorPrefix;
    const char* errorEnd;
  };
  const Action actions[] = {
      {testFilesCreate,
       [&] { return dryRun ? previewTestFiles(run) : createTestFiles(run, exchange); },
       "Create test files error: ", ""},
      {upload,
       [&] {
         if (Status st = requireOutbox(settings); !st.ok()) return st;
         return dryRun ? previewUpload(run, folders, ownFiles)
                       : uploadAll(run, exchange, folders, ownFiles);
       },
       "Upload error: ", ""},
      {download,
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
    if (anyRan && stop.requested()) return endByStop(run, console, end, options);
    anyRan = true;
    Status st = requireUrl(settings);
    if (st.ok()) st = action.run();
    if (st.is(Status::Code::Stopped)) return endByStop(run, console, end, options);
    if (!st.ok()) {
      log.error(action.errorPrefix + st.message() + action.errorEnd);
      end.noteActionError(st);
    }
  }
  if (download || upload) return endOfRun(run, console, end, options.failStatus);

  stdlog(console, "No action specified. Use -d for download, -u for upload.", Priority::Advisory);
  const int status = endOfRun(run, console, end, options.failStatus);
  // A scheduled command line that asks for nothing does nothing every
  // time; with --fail the scheduler sees that. -t alone asked for something.
  return options.failStatus && !testFilesCreate ? kFailedStatus : status;
}
