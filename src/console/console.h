// The terminal side of a run: standard output and standard error as every
// line ferry writes reaches them. One place keeps the rules that all those
// lines share: quiet mode (-q), the journal's priority prefixes, one write
// per line, and the progress line, which any other write erases first so
// that no line lands on it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>

// How much a console line matters, as the journal's priority levels.
enum class Priority { Error = 3, Advisory = 4, Info = 6 };

enum class Stream { Output, Errors };

class Console {
 public:
  // quiet (-q): no banner, no INFO echo, no advisory lines; ERROR echoes go
  // to standard error. out and errors are the descriptors of the two
  // streams; a negative one writes nothing.
  explicit Console(bool quiet = false, int out = STDOUT_FILENO, int errors = STDERR_FILENO);
  // One console per pair of streams: a copy would not know the progress
  // line the other drew.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool quiet() const { return quiet_; }

  // Writes text to the stream in one write, after erasing the progress
  // line. When that stream is the journal (JOURNAL_STREAM names its device
  // and inode), each line gets the priority prefix "<N>". A missing final
  // newline is added.
  void write(Stream stream, Priority priority, std::string_view text);

  // The progress line, on standard error: shows line (columns wide) in
  // place of the one shown, or erases it. Only for a terminal.
  bool errorsIsTerminal() const;
  size_t errorsWidth() const;  // in columns; 80 when unknown
  void showStatus(std::string_view line, size_t columns);
  void eraseStatus();
  bool statusShown() const { return statusColumns_ > 0; }

 private:
  int fd(Stream stream) const { return stream == Stream::Output ? out_ : errors_; }

  bool quiet_;
  int out_;
  int errors_;
  bool outIsJournal_;
  bool errorsIsJournal_;
  bool errorsIsTerminal_;     // looked at once: every file's progress line asks
  size_t statusColumns_ = 0;  // of the progress line now shown; 0: none
};
