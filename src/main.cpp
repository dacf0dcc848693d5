// ferry: one batch of file exchange with the server, then exit.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "escape.h"
#include "http.h"
#include "http_exchange.h"
#include "key_input.h"
#include "log.h"
#include "options.h"
#include "paths.h"
#include "run_lock.h"
#include "settings.h"
#include "startup.h"
#include "status_file.h"
#include "stdlog.h"
#include "stop.h"
#include "time_scale.h"
#include "tls_library.h"
#include "transfer.h"
#include "version.h"

namespace {

const char* const kConfigPath = "config.json";

// --fail: an argument ferry does not know; nothing was done.
constexpr int kUsageStatus = 2;
// --fail: the run reached its end, but logged an ERROR.
constexpr int kFailedStatus = 3;

void printLogo() {
  static const char kBanner[] =
      "\n"
      "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&\n"
      "&&                                    &&\n"
      "&&   &&&&&&  &&&&&&  &&&&&   &&&&&    &&\n"
      "&&   &&      &&      &&  &&  &&  &&   &&\n"
      "&&   &&&&    &&&&    &&&&&   &&&&&    &&\n"
      "&&   &&      &&      && &&   && &&    &&\n"
      "&&   &&      &&&&&&  &&  &&  &&  &&   &&\n"
      "&&                                    &&\n"
      "&&        &&    &&                    &&\n"
      "&&         &&  &&     outbox  ->      &&\n"
      "&&          &&&&          <-  inbox   &&\n"
      "&&           &&                       &&\n"
      "&&           &&      one batch a run  &&\n"
      "&&           &&                       &&\n"
      "&&                                    &&\n"
      "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&\n"
      "\n"
      "ferry file-exchange client " FERRY_VERSION " (c) the ferry authors\n";
  consoleWrite(STDOUT_FILENO, Priority::Info, kBanner);
}

// What the end of a run that took the lock leaves behind, for monitoring.
struct RunEnd {
  const Settings* settings = nullptr;
  std::string statusFile;  // "" when none was asked for
  double startSeconds = 0;
  bool locked = false;
  bool dryRun = false;  // a dry run leaves the last real run's outcome

  void record(Outcome outcome) const {
    if (!locked || dryRun || statusFile.empty()) return;
    RunRecord run;
    run.startSeconds = startSeconds;
    run.outcome = outcome;
    run.outboxFiles = countOutboxFiles(settings->outbox);
    run.endSeconds = epochSeconds();
    std::string warning;
    if (Status st = writeStatusFile(statusFile, run, &warning); !st.ok()) {
      logger::error("Cannot write the status file: " + st.message());
    }
    if (!warning.empty()) stdlog(warning, Priority::Advisory);
  }
};

// A run that was stopped by a signal ends as killed by it, so that whoever
// started it (a shell, systemd) sees why. One that reached --max-time was
// not killed: it ends as a run that logged an ERROR.
int endByStop(const RunEnd& end, const Options& options) {
  if (stoppedByDeadline()) {
    logger::error("Stopped: the run reached --max-time " + options.maxTime);
    end.record(Outcome::Stopped);
    return options.failStatus ? kFailedStatus : 0;
  }
  logger::error("Stopped by " + stopSignalName());
  end.record(Outcome::Stopped);
  const int signal = stopSignal();
  // SIGQUIT's default would also dump core; the run was stopped, not broken.
  ::prctl(PR_SET_DUMPABLE, 0);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

// Another run that holds the lock does the work; this one is not a failure.
std::string anotherRunMessage(long pid) {
  std::string holder = pid > 0 ? " (pid " + std::to_string(pid) + ")" : "";
  return "Another run is in progress in this folder" + holder + "; nothing done.";
}

// A holder running longer than any run may take (its --max-time and the
// minute a stop may still need, or an hour without one) is stuck, or not a
// run at all: every scheduled run does nothing until it goes, which must
// not pass for success.
bool holderIsStuck(const LockHolder& holder, long maxTimeSeconds) {
  const long longest = maxTimeSeconds > 0 ? maxTimeSeconds + 60 : 3600;
  const double longestReal = std::chrono::duration<double>(runSeconds(longest)).count();
  return holder.pid > 0 && holder.runningSeconds > longestReal;
}

std::string stuckHolderMessage(const LockHolder& holder) {
  const auto seconds = static_cast<long long>(holder.runningSeconds);
  return "The lock in this folder is held by pid " + std::to_string(holder.pid) + " of user " +
         holder.user + ", running for " + std::to_string(seconds) +
         " seconds, longer than a run may take; nothing done.";
}

// A run that reached its end: with --fail, an ERROR on the way shows in the
// exit status.
int endOfRun(const RunEnd& end, bool failStatus) {
  end.record(logger::errorCount() > 0 ? Outcome::Failed : Outcome::Ok);
  return failStatus && logger::errorCount() > 0 ? kFailedStatus : 0;
}

// Direct answers to the user go to standard output; under -q an error goes
// to standard error, with the ERROR entries. A path in an error is one
// line of valid UTF-8 there too.
void say(const std::string& text, Priority priority = Priority::Error) {
  const bool toErrors = quiet() && priority == Priority::Error;
  consoleWrite(toErrors ? STDERR_FILENO : STDOUT_FILENO, priority, escape::oneLine(text) + "\n");
}

// Whether writing the status file at path would put it in config.json's
// place: the same name in the same folder as config.json, or as the file a
// link there leads to. A link at path itself is replaced, not written
// through, and so is harmless.
bool replacesConfig(const std::string& path) {
  auto entry = [](const std::string& file, struct stat* folder) {
    return ::stat(dirName(file).c_str(), folder) == 0;
  };
  struct stat target {};
  if (!entry(path, &target)) return false;
  std::vector<std::string> configs = {kConfigPath};
  if (char* real = ::realpath(kConfigPath, nullptr)) {
    configs.emplace_back(real);
    std::free(real);
  }
  for (const std::string& config : configs) {
    struct stat folder {};
    if (entry(config, &folder) && folder.st_dev == target.st_dev &&
        folder.st_ino == target.st_ino && baseName(config) == baseName(path)) {
      return true;
    }
  }
  return false;
}

void adviseOnSettings(const SettingsAdvice& advice, const Settings& settings) {
  if (advice.readableByOthers) {
    advise(std::string(kConfigPath) +
           " can be read by other users, and it holds the key: chmod 600 " + kConfigPath);
  }
  for (const std::string& key : advice.unknownKeys) {
    std::string line = std::string(kConfigPath) + ": unknown key '" + key + "' ignored";
    const std::string known = resembledKey(key);
    if (known.empty()) {
      advise(line);
      continue;
    }
    line += " (did you mean '" + known + "'?)";
    // A misspelt key whose setting is then missing explains the failure
    // that follows; -q must not hide it.
    if (settingOf(settings, known).empty()) {
      stdlog(line);
    } else {
      advise(line);
    }
  }
}

// The actions cannot reach the server without it; each says so.
Status requireUrl(const Settings& settings) {
  if (!settings.url.empty()) return Status();
  return Status::error("url is missing in " + std::string(kConfigPath));
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  openStandardDescriptors();
  // A reader that went away (ferry -d | head) must not end the run midway:
  // console writes fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  const double startSeconds = epochSeconds();
  const Options options = scanOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (options.help || options.version) {
    consoleWrite(STDOUT_FILENO, Priority::Info, options.help ? usageText() : versionText());
    return 0;
  }
  // A scheduled command line with a typo would otherwise run without the
  // option meant (a dry run that sends, a misspelt -u that does nothing).
  if (options.failStatus && !options.unknown.empty()) {
    for (const std::string& arg : options.unknown) stdlog("Unknown argument: " + arg);
    stdlog("Nothing done: with --fail every argument must be known; see ferry --help.");
    return kUsageStatus;
  }
  setQuiet(options.quiet);
  if (!options.quiet) printLogo();
  for (const std::string& arg : options.unknown) advise("Ignoring unknown argument: " + arg);
  if (Status st = http::requireOpenSsl(); !st.ok()) {
    stdlog(st.message());
    return 1;
  }
  if (Status st = http::requireSafeClient(); !st.ok()) {
    stdlog("Cannot set up the HTTP client safely: " + st.message());
    return 1;
  }
  if (options.verbose) http::sharedClient().traceToStandardError();

  Settings settings;
  SettingsAdvice advice;
  if (Status st = loadSettings(kConfigPath, &settings, &advice); !st.ok()) {
    stdlog("Failed to load settings: " + st.message());
    return 1;
  }
  adviseOnSettings(advice, settings);

  // An empty folder name would put the log files wherever the path joining
  // leads; the folder is created when missing, but it must be named.
  if (settings.logDir.empty()) {
    stdlog("Failed to init logger: logDir is missing in " + std::string(kConfigPath));
    return 1;
  }
  if (Status st = logger::init(settings.logDir); !st.ok()) {
    stdlog("Failed to init logger: " + st.message());
    return 1;
  }

  const bool download = options.download;
  const bool upload = options.upload;
  const bool testFilesCreate = options.testFilesCreate;
  if (options.keyMissing) {
    say("Missing value for -k argument.");
    return 1;
  }
  if (!options.missingValue.empty()) {
    say("Missing value for " + options.missingValue + " argument.");
    return 1;
  }
  if (options.maxTimeInvalid) {
    say("Invalid value for --max-time argument: give whole seconds, or a number with s, m or h "
        "(90s, 30m, 1h).");
    return 1;
  }
  if (!options.statusFile.empty() && replacesConfig(options.statusFile)) {
    say("The status file cannot be " + std::string(kConfigPath) + ", which holds the settings.");
    return 1;
  }
  std::string apiKey = options.apiKey;
  if (apiKey == "-") {
    if (Status st = readKeyFromStandardInput(&apiKey); st.is(Status::Code::Stopped)) {
      return endByStop(RunEnd{}, options);
    }
    if (apiKey.empty()) {
      say("Missing value for -k argument.");
      return 1;
    }
  }

  const bool dryRun = options.dryRun;
  if (dryRun) logger::info("Dry run: nothing will be sent, fetched, moved or committed.");

  if (!apiKey.empty() && dryRun) {
    say("Dry run: the key is not stored.", Priority::Info);
    return 0;
  }
  if (!apiKey.empty()) {
    Status st = checkKey(apiKey);
    if (st.ok()) st = updateApiKeyInConfig(kConfigPath, settings, apiKey);
    if (!st.ok()) {
      say("Failed to update config: " + st.message());
      return 1;
    }
    say("API key updated successfully.", Priority::Info);
    return 0;
  }

  // Two runs in one folder would send every outbox file twice and write
  // the same inbox files at once.
  RunLock lock;
  RunEnd end{&settings, options.statusFile, startSeconds, false, dryRun};
  if (testFilesCreate || download || upload) {
    bool taken = false;
    LockHolder holder;
    if (Status st = lock.tryTake(".", &taken, &holder); !st.ok()) {
      logger::error("Cannot lock the working folder: " + st.message());
      return 1;
    }
    if (!taken) {
      // The status file is left alone: its last success goes stale.
      if (!holderIsStuck(holder, options.maxTimeSeconds)) {
        logger::info(anotherRunMessage(holder.pid));
        return 0;
      }
      logger::error(stuckHolderMessage(holder));
      return options.failStatus ? kFailedStatus : 0;
    }
    end.locked = true;
    installStopHandlers();
    if (options.maxTimeSeconds > 0) {
      setStopDeadline(started + runSeconds(options.maxTimeSeconds));
    }
  }

  // The URL and the key go to the exchange alone; the actions get the folders.
  HttpExchange exchange(http::sharedClient(), settings.url, settings.apiKey);
  const Folders folders = foldersOf(settings);
  // No upload may send ferry's own files, and no download replace them.
  std::vector<std::string> ownFiles = {kConfigPath};
  if (!lock.lockFile().empty()) ownFiles.push_back(lock.lockFile());
  if (!end.statusFile.empty()) ownFiles.push_back(end.statusFile);
  // A ledger file, once ferry keeps one, belongs here too.

  struct Action {
    bool wanted;
    std::function<Status()> run;
    const char* errorPrefix;
    const char* errorEnd;
  };
  const Action actions[] = {
      {testFilesCreate,
       [&] { return dryRun ? previewTestFiles() : createTestFiles(exchange); },
       "Create test files error: ", ""},
      {upload,
       [&] {
         return dryRun ? previewUpload(folders, ownFiles) : uploadAll(exchange, folders, ownFiles);
       },
       "Upload error: ", ""},
      {download,
       [&] {
         return dryRun ? previewDownload(exchange, folders, ownFiles)
                       : downloadAll(exchange, folders, ownFiles);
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
    if (anyRan && stopRequested()) return endByStop(end, options);
    anyRan = true;
    Status st = requireUrl(settings);
    if (st.ok()) st = action.run();
    if (st.is(Status::Code::Stopped)) return endByStop(end, options);
    if (!st.ok()) logger::error(action.errorPrefix + st.message() + action.errorEnd);
  }
  if (download || upload) return endOfRun(end, options.failStatus);

  stdlog("No action specified. Use -d for download, -u for upload.", Priority::Advisory);
  const int status = endOfRun(end, options.failStatus);
  // A scheduled command line that asks for nothing does nothing every
  // time; with --fail the scheduler sees that. -t alone asked for something.
  return options.failStatus && !testFilesCreate ? kFailedStatus : status;
}
