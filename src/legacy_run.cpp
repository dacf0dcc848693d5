/*
 * Forwards free functions for logging, stop, tally, progress and console output to the installed
 * run, or to process-wide fallback parts while none is installed. The target is picked anew on
 * each call, so what was counted or begun before installLegacyRun() stays in the fallback parts
 * and is not carried over.
 */
#include "legacy_run.h"

#include <unistd.h>

#include <optional>

namespace {

Run* g_run = nullptr;
Console* g_console = nullptr;

// The parts of a run no one installed.
struct Fallback {
  // clock and console stand before progress, which is built from them: members are initialized in
  // declaration order.
  Clock clock;
  Console console;
  ProgressLine progress{console, clock};
  Tally tally;
  // Optional so that setStopForTesting() can replace the token in place.
  std::optional<StopToken> stop{std::in_place, clock};
};

Fallback& fallback() {
  static Fallback parts;
  return parts;
}

// The entry goes where logger::active() says, through a Log of the moment.
template <typename Write>
void logFallback(Write write) {
  const logger::Logger& to = logger::active();
  Console console(to.quiet, to.console, to.errorConsole);
  // The Log gets a duplicate descriptor of its own, so that active()'s file stays open when this
  // Log ends; -1 stands for no file.
  Log log(console, UniqueFd(to.file.isOpen() ? ::dup(to.file.get()) : -1));
  write(log);
}

const StopToken& stop() { return g_run != nullptr ? g_run->stop : *fallback().stop; }
Tally& runTally() { return g_run != nullptr ? g_run->tally : fallback().tally; }
ProgressLine& line() { return g_run != nullptr ? g_run->progress : fallback().progress; }

}  // namespace

void installLegacyRun(Run& run, Console& console) {
  g_run = &run;
  g_console = &console;
}

namespace logger {

Logger& active() {
  static Logger logger;
  return logger;
}

void info(std::string_view msg, CallSite where) {
  if (g_run != nullptr) return g_run->log.info(msg, where);
  logFallback([&](Log& log) { log.info(msg, where); });
}

void error(std::string_view msg, CallSite where) {
  if (g_run != nullptr) return g_run->log.error(msg, where);
  logFallback([&](Log& log) { log.error(msg, where); });
}

}  // namespace logger

bool stopRequested() { return stop().requested(); }
Status stoppedError() { return stop().error(); }

void setStopForTesting(int signal) {
  // A fresh token drops a stop recorded earlier. The fallback's token is the one changed, so an
  // installed run does not see it.
  fallback().stop.emplace(fallback().clock);
  fallback().stop->requestForTesting(signal);
}

namespace tally {
void countFile(Action action, bool ok, uint64_t bytes) { runTally().countFile(action, ok, bytes); }
Count counted(Action action, bool ok) { return runTally().counted(action, ok); }
void resetForTesting() { fallback().tally = Tally(); }
}  // namespace tally

namespace progress {
void begin(std::string_view name) { line().begin(name); }
void update(uint64_t done, uint64_t total) { line().update(done, total); }
void end() { line().end(); }
}  // namespace progress

void consoleWrite(int fd, Priority priority, std::string_view text) {
  Console& console = g_console != nullptr ? *g_console : fallback().console;
  console.write(fd == STDERR_FILENO ? Stream::Errors : Stream::Output, priority, text);
}
