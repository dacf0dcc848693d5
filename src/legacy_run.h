// Transitional: the calls of the actions that do not take the run yet. main
// installs its run here, and each call goes to it; unit tests that install
// none get a run of process-wide parts. This file goes once every action
// takes `Run&`.
#pragma once

#include <cstdint>
#include <string_view>

#include "console.h"
#include "log.h"
#include "run.h"
#include "status.h"
#include "unique_fd.h"

// From now on the calls below reach this run and console, which outlive
// every such call.
void installLegacyRun(Run& run, Console& console);

namespace logger {

// Where the entries of a run that was not installed go.
struct Logger {
  UniqueFd file;
  int console = 1;
  bool quiet = false;
  int errorConsole = 2;
};
Logger& active();

void info(std::string_view msg, CallSite where = {__builtin_FILE(), __builtin_LINE()});
void error(std::string_view msg, CallSite where = {__builtin_FILE(), __builtin_LINE()});

}  // namespace logger

bool stopRequested();
Status stoppedError();
// Records signal as its handler would; 0 forgets the stop.
void setStopForTesting(int signal);

namespace tally {
void countFile(Action action, bool ok, uint64_t bytes);
Count counted(Action action, bool ok);
void resetForTesting();
}  // namespace tally

namespace progress {
void begin(std::string_view name);
void update(uint64_t done, uint64_t total);
void end();
}  // namespace progress

void consoleWrite(int fd, Priority priority, std::string_view text);
