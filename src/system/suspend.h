// A stop from the terminal (Ctrl-Z) while ferry waits at its prompt, which
// has turned the terminal's echo off and must turn it back on first.
#pragma once

#include <csignal>

// While one lives, SIGTSTP is only noted: SIGTSTP is let in, as the stop
// signals are, only while the prompt waits; its handler only records it, and
// the prompt then stops the process itself, with the signal's default
// action, once the terminal has its own mode back. A SIGTSTP ignored from
// the start stays ignored.
class SuspendAtPrompt {
 public:
  SuspendAtPrompt();
  ~SuspendAtPrompt();
  SuspendAtPrompt(const SuspendAtPrompt&) = delete;
  SuspendAtPrompt& operator=(const SuspendAtPrompt&) = delete;

  bool asked() const;

  // Stops the process as an unhandled SIGTSTP would; returns once it goes
  // on (SIGCONT). SIGTSTP is blocked here, so the raised one waits until it
  // is let in, with the default action then in place.
  void stopHere();

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};
