// The process's signals as the kernel keeps them: handlers installed,
// this thread's mask, a wait that only a signal let in ends, a signal
// raised. What a signal means for a run is decided above (run/stop.h);
// this is where it is said to the system.
#pragma once

#include <csignal>
#include <ctime>
#include <initializer_list>

// The set of the signals named.
sigset_t signalSetOf(std::initializer_list<int> signals);
// set with signal added.
sigset_t withSignal(sigset_t set, int signal);

// Installs handler for signal, with mask blocked while it runs and no
// SA_RESTART, so that a blocked read or wait returns at once. With
// keepIgnored, a signal ignored from the start (nohup) stays ignored.
// False when it was not installed.
bool installSignalHandler(int signal, void (*handler)(int), const sigset_t& mask, bool keepIgnored);
void ignoreSignal(int signal);

// This thread's mask: blockSignals adds set to it, blockAllSignals blocks
// every signal; both return the mask before, which restoreSignalMask puts
// back. A thread started while every signal is blocked takes none.
sigset_t blockSignals(const sigset_t& set);
sigset_t blockAllSignals();
void restoreSignalMask(const sigset_t& mask);

// Waits up to timeout with mask as this thread's mask meanwhile: a signal
// it lets in ends the wait early.
void waitWithSignalMask(const timespec& timeout, const sigset_t& mask);

// Raises signal with its default action in place, the process first made
// unable to dump core: a run stopped by SIGQUIT was stopped, not broken.
void raiseWithDefaultAction(int signal);
