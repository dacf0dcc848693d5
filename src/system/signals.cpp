/*
 * Passes signal masks around as values, so that a caller can block signals, check its state and
 * then sleep in waitWithSignalMask. ppoll swaps the mask atomically, so a signal arriving between
 * check and sleep stays pending and ends the wait. The mask from blockSignals must go back through
 * restoreSignalMask.
 */
#include "system/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>

sigset_t signalSetOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  return set;
}

sigset_t withSignal(sigset_t set, int signal) {
  sigaddset(&set, signal);
  return set;
}

bool installSignalHandler(int signal, void (*handler)(int), const sigset_t& mask,
                          bool keepIgnored) {
  struct sigaction inherited {};
  if (keepIgnored && sigaction(signal, nullptr, &inherited) == 0 &&
      inherited.sa_handler == SIG_IGN) {
    // False here means left ignored, not a failed call.
    return false;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = 0;
  return sigaction(signal, &action, nullptr) == 0;
}

void ignoreSignal(int signal) { std::signal(signal, SIG_IGN); }

sigset_t blockSignals(const sigset_t& set) {
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  return before;
}

sigset_t blockAllSignals() {
  sigset_t all;
  sigfillset(&all);
  return blockSignals(all);
}

void restoreSignalMask(const sigset_t& mask) { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }

void waitWithSignalMask(const timespec& timeout, const sigset_t& mask) {
  ::ppoll(nullptr, 0, &timeout, &mask);
}

void raiseWithDefaultAction(int signal) {
  ::prctl(PR_SET_DUMPABLE, 0);
  std::signal(signal, SIG_DFL);
  // Were signal blocked in this thread, it would stay pending and this would return.
  std::raise(signal);
}
