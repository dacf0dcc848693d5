// The key for -k -: the first line of standard input, so that it shows
// neither in the process list nor in a shell's history, and on a terminal
// not on the screen either.
#pragma once

#include <string>
#include <string_view>

#include "console.h"
#include "status.h"
#include "stop.h"

// Reads the line into *key, one trailing carriage return dropped (a line
// typed or saved on Windows). On a terminal echo is off while it is typed
// and back on, with a newline written, however the read ends; a stop signal
// while it waits ends the read with Code::Stopped (stop says why). No input
// gives "".
Status readKeyFromStandardInput(Console& console, const StopToken& stop, std::string* key);

// A key that no request can carry: it holds a control character (C0 or DEL),
// which an HTTP header refuses; or one that config.json cannot hold as it
// is: it is not valid UTF-8.
Status checkKey(std::string_view key);
