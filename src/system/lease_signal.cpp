#include "system/lease_signal.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<unsigned> g_breaks{0};

extern "C" void countBreak(int /*signal*/) { g_breaks.fetch_add(1, std::memory_order_relaxed); }

int installOnce() {
  const int signal = SIGRTMIN + 2;
  struct sigaction action {};
  action.sa_handler = countBreak;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on: the break is only counted.
  action.sa_flags = SA_RESTART;
  return sigaction(signal, &action, nullptr) == 0 ? signal : -1;
}

}  // namespace

int leaseBreakSignal() {
  static const int kSignal = installOnce();
  return kSignal;
}

unsigned leaseBreaksSignalled() { return g_breaks.load(std::memory_order_relaxed); }
