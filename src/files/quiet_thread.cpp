/*
 * Starts a thread that has signals blocked from its first instruction, leaving the caller's own
 * mask as it was.
 */
#include "files/quiet_thread.h"

#include <pthread.h>

#include <csignal>
#include <system_error>
#include <utility>

bool startQuietThread(std::thread* thread, std::function<void()> body, const char* name) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // The new thread inherits this mask, so it must be set before creation.
  pthread_sigmask(SIG_BLOCK, &all, &before);
  bool started = true;
  try {
    *thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // A name over 15 characters is refused, and the thread runs on without it.
  if (started) pthread_setname_np(thread->native_handle(), name);
  return started;
}
