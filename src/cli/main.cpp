// ferry: one batch of file exchange with the server, then exit. main is the
// run's order; each step is a function of its own, which returns the exit
// status where the run ends at it.

#include <csignal>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cli/key_update.h"
#include "cli/options.h"
#include "cli/run_actions.h"
#include "cli/run_parts.h"
#include "cli/run_start.h"
#include "cli/startup.h"
#include "cli/status_file.h"
#include "console/console.h"
#include "system/signals.h"

int main(int argc, char** argv) {
  const Clock clock;
  const auto started = clock.now();
  openStandardDescriptors();
  // A reader that went away (ferry -d | head) must not end the run midway:
  // console writes fail quietly instead.
  ignoreSignal(SIGPIPE);
  const double startSeconds = epochSeconds();
  const Options options = scanOptions(std::vector<std::string>(argv + 1, argv + argc));
  Console console(options.quiet);
  if (Ending answered = answerAtOnce(console, options)) return *answered;

  RunParts parts(console, clock);
  if (Ending ended = startRun(options, startSeconds, &parts)) return *ended;
  if (Ending ended = takeChoices(options, &parts)) return *ended;
  std::string key;
  if (Ending ended = takeKey(options, &parts, &key)) return *ended;
  if (options.dryRun) parts.log.info("Dry run: nothing will be sent, fetched, moved or committed.");
  if (!key.empty()) return storeKey(console, options, parts.settings, key);

  if (Ending ended = takeLock(options, started, &parts)) return *ended;
  if (Ending stopped = runActions(options, &parts)) return *stopped;
  return endRun(options, &parts);
}
