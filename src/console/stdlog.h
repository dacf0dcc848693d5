// The plain log on standard error, used before the activity log exists and for
// the notice that no action was asked for, and the local time that every
// log line starts with.
#pragma once

#include <string>

#include "console/console.h"

// Writes "YYYY/MM/DD HH:MM:SS msg" and a newline to standard error, msg made
// one line as in the activity log (escape::oneLine).
void stdlog(Console& console, const std::string& msg, Priority priority = Priority::Error);

// An advisory line on the standard log (unknown argument, settings that
// deserve a look); none under -q.
void advise(Console& console, const std::string& msg);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localTimestamp();
// The local date as "YYYY<sep>MM<sep>DD".
std::string localDate(char sep);
