/*
 * Starts a thread between blocking and restoring the caller's signals, so no moment exists in
 * which the new thread could take one.
 */
#include "system/quiet_thread.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "system/signals.h"

bool startQuietThread(std::thread* thread, std::function<void()> body, const char* name) {
  const sigset_t before = blockAllSignals();
  bool started = true;
  try {
    *thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  }
  restoreSignalMask(before);
  if (started) pthread_setname_np(thread->native_handle(), name);
  return started;
}
