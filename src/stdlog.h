// The plain log on standard error, used before the activity log exists and for
// the notice that no action was asked for.
#pragma once

#include <string>

// Writes "YYYY/MM/DD HH:MM:SS msg" and a newline to standard error, msg made
// one line as in the activity log (logger::oneLine).
void stdlog(const std::string& msg);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localTimestamp();
// The local date as "YYYY<sep>MM<sep>DD".
std::string localDate(char sep);
