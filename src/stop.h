// Stopping a run cleanly on SIGINT, SIGTERM, SIGHUP (unless ignored from the
// start, as nohup does), SIGQUIT, SIGUSR1, SIGUSR2 or SIGALRM, or once the
// run reached its deadline (--max-time): the handler only records the
// signal, and the deadline is looked at wherever the stop is; the transfer in
// progress sees either within about a second, abandons its file and the run
// ends from main.
#pragma once

#include <chrono>
#include <csignal>
#include <string>

#include "status.h"

void installStopHandlers();

// The signals that stop a run, for a wait that blocks them and lets them in
// only while it sleeps (ppoll), so that none slips in before it.
sigset_t stopSignalSet();

// From then on stopRequested() turns true by itself; whichever of a signal
// and the deadline comes first is the stop's cause.
void setStopDeadline(std::chrono::steady_clock::time_point deadline);

bool stopRequested();
int stopSignal();  // 0 until a signal stopped the run, and for the deadline
bool stoppedByDeadline();

// "SIGTERM" for the recorded signal.
std::string stopSignalName();

// The error an action returns when it gave up because of the stop.
Status stoppedError();

// Whether the run was asked to stop, as the actions see it.
class StopToken {
 public:
  bool requested() const { return stopRequested(); }
  // The error an action returns when it gave up because of the stop.
  Status error() const { return stoppedError(); }
};

// For tests: records signal as its handler would; 0 forgets the stop and
// the deadline.
void setStopForTesting(int signal);
