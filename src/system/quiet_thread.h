// A thread that takes no signals: a stop must reach the thread that runs
// the transfer, which is the one that looks for it.
#pragma once

#include <functional>
#include <thread>

// Starts body on *thread with every signal blocked, which threads it starts
// inherit, and names it as top -H shows it (at most 15 bytes). False when
// no thread could be started (a process limit, say); the caller's own mask
// is as it was either way.
bool startQuietThread(std::thread* thread, std::function<void()> body, const char* name);
