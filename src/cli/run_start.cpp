#include "cli/run_start.h"

#include <string>

#include "cli/record_paths.h"
#include "cli/run_end.h"
#include "cli/run_identity.h"
#include "cli/startup.h"
#include "cli/usage.h"
#include "console/stdlog.h"
#include "http/tls_library.h"
#include "text/uuid.h"

namespace {

// The TLS library and the HTTP client, traced under -v.
Ending startClient(const Options& options, RunParts* parts) {
  Console& console = parts->console;
  if (Status st = http::requireOpenSsl(); !st.ok()) {
    stdlog(console, st.message());
    return endAtStartup(console, parts->end, options);
  }
  http::Client& client = parts->client.emplace();
  if (const Status& st = client.setup(); !st.ok()) {
    stdlog(console, "Cannot set up the HTTP client safely: " + st.message());
    return endAtStartup(console, parts->end, options);
  }
  if (options.verbose) client.traceToStandardError(console);
  return std::nullopt;
}

Ending loadRunSettings(const Options& options, RunParts* parts) {
  Console& console = parts->console;
  SettingsAdvice advice;
  if (Status st = loadSettings(kConfigPath, &parts->settings, &advice); !st.ok()) {
    stdlog(console, "Failed to load settings: " + st.message());
    return endAtStartup(console, parts->end, options);
  }
  adviseOnSettings(console, advice, parts->settings);
  parts->end.settings = &parts->settings;
  return std::nullopt;
}

Ending openRunLog(const Options& options, RunParts* parts) {
  Console& console = parts->console;
  // An empty folder name would put the log files wherever the path joining
  // leads; the folder is created when missing, but it must be named.
  if (parts->settings.logDir.empty()) {
    stdlog(console, "Failed to init logger: logDir is missing in " + std::string(kConfigPath));
    return endAtStartup(console, parts->end, options);
  }
  if (Status st = parts->log.open(parts->settings.logDir); !st.ok()) {
    stdlog(console, "Failed to init logger: " + st.message());
    return endAtStartup(console, parts->end, options);
  }
  if (!parts->identity.empty()) parts->log.info(parts->identity);
  return std::nullopt;
}

}  // namespace

Ending answerAtOnce(Console& console, const Options& options) {
  if (options.help || options.version) {
    console.write(Stream::Output, Priority::Info, options.help ? usageText() : versionText());
    return 0;
  }
  // A scheduled command line with a typo would otherwise run without the
  // option meant (a dry run that sends, a misspelt -u that does nothing).
  if (isUsageError(options)) return endAtUsageError(console, options);
  return std::nullopt;
}

Ending startRun(const Options& options, double startSeconds, RunParts* parts) {
  Console& console = parts->console;
  if (!options.quiet) printBanner(console);
  for (const UnknownArgument& arg : options.unknown) {
    if (!arg.shown.empty()) advise(console, "Ignoring unknown argument: " + arg.shown);
  }
  // A run as root in another user's folder becomes that user before it
  // opens any file of the run (run_identity.h).
  if (Status st = takeFolderOwnersIdentity(&parts->identity); !st.ok()) {
    stdlog(console, st.message());
    return 1;
  }
  // The run's one id, for every record it leaves; none is no reason to stop.
  std::string runId;
  if (!newUuid(&runId).ok()) runId.clear();
  // What the end of the run leaves for monitoring; from the options alone,
  // so that a run that fails before its settings are read still says so.
  parts->end = RunEnd{nullptr, options.statusFile, runId, startSeconds, false, options.dryRun};
  if (Ending ended = startClient(options, parts)) return ended;
  if (Ending ended = loadRunSettings(options, parts)) return ended;
  return openRunLog(options, parts);
}

Ending takeChoices(const Options& options, RunParts* parts) {
  Console& console = parts->console;
  if (!options.valueError.empty()) {
    say(console, options.valueError);
    return endAtStartup(console, parts->end, options);
  }
  parts->run.retry = RetryPolicy{options.retries, options.retryMaxTimeSeconds};
  parts->run.groupCommit = options.groupCommit;
  parts->run.exclude = options.exclude;
  parts->run.minAgeSeconds = options.minAgeSeconds;
  // Records kept in the settings, the lock, a log, a pipe or a folder whose
  // files move would destroy them or hold the run up; a bad ledger still
  // leaves its failure in the status file.
  const Settings* settings = &parts->settings;
  if (std::string why = recordPathRefusal(RecordRole::StatusFile, options, settings);
      !why.empty()) {
    say(console, why);
    return 1;
  }
  if (std::string why = recordPathRefusal(RecordRole::Ledger, options, settings); !why.empty()) {
    say(console, why);
    return endAtStartup(console, parts->end, options);
  }
  return std::nullopt;
}
