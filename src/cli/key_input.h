// The key for -k -: the first line of standard input, so that it shows
// neither in the process list nor in a shell's history, and on a terminal
// not on the screen either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "console/console.h"
#include "run/stop.h"

// The longest key ferry takes. Keys are tens of bytes, and a request header
// much longer than this is refused by many servers; a longer line on
// standard input is a file given by mistake, which is never read whole.
inline constexpr size_t kMaxKeyBytes = 4096;

// Reads the line into *key, one trailing carriage return dropped (a line
// typed or saved on Windows). Reading stops past kMaxKeyBytes (what was read
// is then longer than a key, and checkKey refuses it); on a terminal the
// rest of that line is dropped, so that the shell does not get it. On a
// terminal echo is off while the line is typed and back on, with a newline
// written, however the read ends; a stop from the terminal (Ctrl-Z) turns it
// on while ferry is stopped and off again when it goes on; a stop signal
// while it waits ends the read with Code::Stopped (stop says why). No input,
// or a failing read, gives "".
Status readKeyFromStandardInput(Console& console, const StopToken& stop, std::string* key);

// A key that no request can carry: it holds a control character (C0 or DEL),
// which an HTTP header refuses, or more than kMaxKeyBytes; or one that
// config.json cannot hold as it is: it is not valid UTF-8.
Status checkKey(std::string_view key);
