#include "cli/run_end.h"

#include <chrono>

#include "base/time_scale.h"
#include "cli/record_paths.h"
#include "console/stdlog.h"
#include "files/file_system.h"
#include "run/ledger.h"
#include "system/signals.h"

namespace {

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

// The label that tells this instance's series from another's.
std::string workingFolder() { return workingFolderPath(); }

// Writes the status file for a run that ends as outcome, having done what
// tally counts.
Status writeRunStatus(const RunEnd& end, Console& console, const Tally& tally, Outcome outcome) {
  RunRecord record;
  record.startSeconds = end.startSeconds;
  record.outcome = outcome;
  record.folder = workingFolder();
  record.runId = end.runId;
  if (end.settings != nullptr) record.outbox = readOutboxState(end.settings->outbox);
  record.transfers = tally;
  record.endSeconds = epochSeconds();
  std::string warning;
  Status st = writeStatusFile(end.statusFile, record, &warning);
  if (!warning.empty()) stdlog(console, warning, Priority::Advisory);
  return st;
}

}  // namespace

void RunEnd::noteActionError(const Status& st) {
  // The causes at which the one-cause stop ends an action: nothing reached
  // the server, the key was refused, or the server stayed silent.
  const bool everyFile =
      st.is(Status::Code::Unreachable) || st.is(Status::Code::NoAnswer) || st.httpStatus() == 401;
  everyFileMet = everyFileMet || everyFile;
}

void RunEnd::record(Run& run, Console& console, Outcome outcome) const {
  if (!locked || dryRun) return;
  if (run.ledger != nullptr) {
    Status st = run.ledger->endRun(outcomeName(outcome), run.tally);
    if (Status synced = run.ledger->sync(); st.ok()) st = synced;
    if (!st.ok()) run.log.error("Cannot write the ledger: " + st.message());
  }
  if (statusFile.empty()) return;
  if (Status st = writeRunStatus(*this, console, run.tally, outcome); !st.ok()) {
    run.log.error("Cannot write the status file: " + st.message());
  }
}

int endAtUsageError(Console& console, const Options& options) {
  for (const UnknownArgument& arg : options.unknown) {
    if (!arg.shown.empty()) stdlog(console, "Unknown argument: " + unknownArgumentText(arg));
  }
  stdlog(console, options.failStatus
                      ? "Nothing done: with --fail every argument must be known; see ferry --help."
                      : "Nothing done: an argument that begins with \"--\" must be one of "
                        "ferry's options; see ferry --help.");
  return kUsageStatus;
}

int endAtStartup(Console& console, const RunEnd& end, const Options& options) {
  const bool action = options.upload || options.download || options.testFilesCreate;
  if (!action || end.dryRun || end.statusFile.empty() ||
      !recordPathRefusal(RecordRole::StatusFile, options, end.settings).empty()) {
    return 1;
  }
  RunLock lock;
  bool taken = false;
  LockHolder holder;
  if (!lock.tryTake(".", &taken, &holder).ok() || !taken) return 1;
  if (Status st = writeRunStatus(end, console, Tally(), Outcome::Failed); !st.ok()) {
    stdlog(console, "Cannot write the status file: " + st.message());
  }
  return 1;
}

int endByStop(Run& run, Console& console, const RunEnd& end, const Options& options) {
  if (run.stop.byDeadline()) {
    run.log.error("Stopped: the run reached --max-time " + options.maxTime);
    end.record(run, console, Outcome::Stopped);
    return options.failStatus ? kMaxTimeStatus : 0;
  }
  const int signal = run.stop.signal();
  run.log.error("Stopped by " + signalName(signal));
  end.record(run, console, Outcome::Stopped);
  // SIGQUIT's default would also dump core; the run was stopped, not broken.
  raiseWithDefaultAction(signal);
  return 128 + signal;
}

int endOfRun(Run& run, Console& console, const RunEnd& end, bool failStatus) {
  end.record(run, console, run.log.errorCount() > 0 ? Outcome::Failed : Outcome::Ok);
  // A status file that could not be written is an ERROR of its own.
  if (!failStatus || run.log.errorCount() == 0) return 0;
  return end.everyFileMet ? kEveryFileStatus : kFailedStatus;
}

int endAsLockHeld(Log& log, const LockHolder& holder, const Options& options) {
  // The status file is left alone: its last success goes stale.
  if (!holderIsStuck(holder, options.maxTimeSeconds)) {
    log.info(anotherRunMessage(holder.pid));
    return 0;
  }
  log.error(stuckHolderMessage(holder));
  return options.failStatus ? kFailedStatus : 0;
}
