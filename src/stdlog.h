// The plain log on standard error, used before the activity log exists and for
// the notice that no action was asked for, and the console's rules for every
// line ferry writes: quiet mode and the journal's priority prefixes.
#pragma once

#include <string>
#include <string_view>

// How much a console line matters, as the journal's priority levels.
enum class Priority { Error = 3, Advisory = 4, Info = 6 };

// -q: no banner, no INFO echo, no advisory lines; ERROR echoes go to
// standard error.
void setQuiet(bool quiet);
bool quiet();

// Writes text to the stream fd (1 or 2) in one write. When that stream is
// the journal (JOURNAL_STREAM names its device and inode), each line gets
// the priority prefix "<N>". A missing final newline is added.
void consoleWrite(int fd, Priority priority, std::string_view text);

// Writes "YYYY/MM/DD HH:MM:SS msg" and a newline to standard error, msg made
// one line as in the activity log (escape::oneLine).
void stdlog(const std::string& msg, Priority priority = Priority::Error);

// An advisory line on the standard log (unknown argument, settings that
// deserve a look); none under -q.
void advise(const std::string& msg);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localTimestamp();
// The local date as "YYYY<sep>MM<sep>DD".
std::string localDate(char sep);
