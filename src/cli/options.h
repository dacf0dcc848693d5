// The command line: what a run was asked to do. The scan only reads the
// arguments; main acts on them in the run's order.
#pragma once

#include <string>
#include <vector>

// An argument ferry does not know.
struct UnknownArgument {
  // As messages name it: never what follows its first "=", nor the rest of
  // "-kKEY"; "" for one right after an unknown option, which may be that
  // option's value (a key typed in the wrong place).
  std::string shown;
  // It begins with "--", the form of ferry's own long options: a mistyped
  // one would run without the option meant, so it stops every run.
  bool longForm = false;
  // The long option it is close to ("--dry-run" for "--dryrun"), or ""; for
  // an option that takes no value given one, that option.
  std::string nearest;
  bool valueRefused = false;  // "--dry-run=yes"
};

struct Options {
  bool download = false;             // -d
  bool upload = false;               // -u
  bool testFilesCreate = false;      // -t
  std::string apiKey;                // -k KEY; "-" reads it from standard input
  bool dryRun = false;               // -n, --dry-run
  bool verbose = false;              // -v, --verbose
  bool quiet = false;                // -q, --quiet
  bool failStatus = false;           // --fail
  bool help = false;                 // -h, --help
  bool version = false;              // -V, --version
  std::string statusFile;            // --status-file PATH
  std::string ledger;                // --ledger PATH
  std::string maxTime;               // --max-time DURATION, as typed
  long maxTimeSeconds = 0;           // 0 when not given
  std::string retry;                 // --retry N, as typed
  std::string retryMaxTime;          // --retry-max-time DURATION, as typed
  int retries = 0;                   // the tries after the first; 0 when not given
  long retryMaxTimeSeconds = 0;      // 0 when not given
  int groupCommit = 0;               // --group-commit[=N]: files per group; 0 without
  std::string minAge;                // --min-age DURATION, as typed
  long minAgeSeconds = 0;            // 0 when not given
  std::vector<std::string> exclude;  // --exclude GLOB, each as given, in order
  // The value that stops the run once its log is open, as the sentence
  // that says so ("Missing value for -k argument."); "" when every value
  // holds. Of several, the first of: -k last, an option that takes a value
  // given none (the first such), --max-time, --retry, --retry-max-time,
  // --min-age and --group-commit malformed.
  std::string valueError;
  std::vector<UnknownArgument> unknown;  // each once, in order
};

// Scans the arguments after the program's name. The argument after -k is
// the key, and is then examined again like any other argument, though only
// for -d, -u, -t and -k: a key is never reported as unknown. An option that
// takes a value (--status-file) takes the next argument, or the text after
// "=", and that value is nothing else. An unknown argument right after an
// unknown option is never named.
Options scanOptions(const std::vector<std::string>& args);

// Whether the arguments are a usage error, which stops the run before it
// does anything: a long option ferry does not know, or under --fail any
// unknown argument.
bool isUsageError(const Options& options);

// How messages name an unknown argument: "--dryrun (did you mean
// --dry-run?)", "--dry-run=... (--dry-run takes no value)", "-x".
std::string unknownArgumentText(const UnknownArgument& arg);

// A duration as --max-time takes it: a whole number of seconds, or one
// followed by s, m or h ("90s", "30m", "1h"). False for anything else, for
// zero and for more than a year.
bool parseDuration(const std::string& text, long* seconds);

// --group-commit without a value: files per group.
constexpr int kDefaultGroupFiles = 64;
