/*
 * Notes SIGTSTP instead of stopping at once, so that the owner can poll asked() and call stopHere
 * when ready. An ignored SIGTSTP stays ignored. stopHere returns with SIGTSTP blocked in the
 * calling thread.
 */
#include "system/suspend.h"

#include <pthread.h>

namespace {

// What the handler of SIGTSTP saw; reset once the stop is made.
volatile std::sig_atomic_t g_suspendAsked = 0;

void onSuspend(int /*signal*/) { g_suspendAsked = 1; }

}  // namespace

SuspendAtPrompt::SuspendAtPrompt() {
  g_suspendAsked = 0;
  if (::sigaction(SIGTSTP, nullptr, &previous_) != 0 || previous_.sa_handler == SIG_IGN) return;
  struct sigaction noted {};
  noted.sa_handler = &onSuspend;
  sigemptyset(&noted.sa_mask);
  installed_ = ::sigaction(SIGTSTP, &noted, nullptr) == 0;
}

SuspendAtPrompt::~SuspendAtPrompt() {
  if (installed_) ::sigaction(SIGTSTP, &previous_, nullptr);
}

bool SuspendAtPrompt::asked() const { return g_suspendAsked != 0; }

void SuspendAtPrompt::stopHere() {
  g_suspendAsked = 0;
  struct sigaction stopping {};
  stopping.sa_handler = SIG_DFL;
  sigemptyset(&stopping.sa_mask);
  struct sigaction noted {};
  if (::sigaction(SIGTSTP, &stopping, &noted) != 0) return;
  sigset_t suspend;
  sigemptyset(&suspend);
  // If SIGTSTP is blocked, raise leaves it pending and the unblock delivers it. The noting handler
  // returns only after the process continues.
  sigaddset(&suspend, SIGTSTP);
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &suspend, nullptr);
  ::sigaction(SIGTSTP, &noted, nullptr);
}
