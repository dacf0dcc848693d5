// Stopping a run cleanly on SIGINT, SIGTERM, SIGHUP (unless ignored from the
// start, as nohup does), SIGQUIT, SIGUSR1, SIGUSR2 or SIGALRM: the handler only
// records the signal; the transfer in progress sees it within about a second,
// abandons its file and the run ends from main.
#pragma once

#include <csignal>
#include <string>

#include "status.h"

void installStopHandlers();

// The signals that stop a run, for a wait that blocks them and lets them in
// only while it sleeps (ppoll), so that none slips in before it.
sigset_t stopSignalSet();

bool stopRequested();
int stopSignal();  // 0 until a stop was requested

// "SIGTERM" for the recorded signal.
std::string stopSignalName();

// The error an action returns when it gave up because of the stop.
Status stoppedError();

// For tests: records signal as its handler would; 0 forgets the stop.
void setStopForTesting(int signal);
