#include "cli/options.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "text/edit_distance.h"
#include "base/version.h"

namespace {

// An option that is present or not. afterKey: the argument taken as the
// key is examined for it too.
struct Flag {
  const char* shortName;  // nullptr when there is none
  const char* longName;   // nullptr when there is none
  bool Options::*field;
  bool afterKey;
};

const Flag kFlags[] = {
    {"-d", nullptr, &Options::download, true},
    {"-u", nullptr, &Options::upload, true},
    {"-t", nullptr, &Options::testFilesCreate, true},
    {"-n", "--dry-run", &Options::dryRun, false},
    {"-v", "--verbose", &Options::verbose, false},
    {"-q", "--quiet", &Options::quiet, false},
    {nullptr, "--fail", &Options::failStatus, false},
    {"-h", "--help", &Options::help, false},
    {"-V", "--version", &Options::version, false},
};

// A long option that takes a value, as "--name VALUE" or "--name=VALUE".
struct ValueOption {
  const char* name;
  std::string Options::*field;
};

const ValueOption kValueOptions[] = {
    {"--status-file", &Options::statusFile},
    {"--ledger", &Options::ledger},
    {"--max-time", &Options::maxTime},
    {"--retry", &Options::retry},
    {"--retry-max-time", &Options::retryMaxTime},
};

// --retry's value: a whole number of tries after the first, at most this.
constexpr int kMostRetries = 1000;
// --group-commit's value: files per group, from 1 to this.
constexpr int kMostGroupFiles = 1000;

// A whole number from 0 to most (at most four digits), as typed.
bool parseCount(const std::string& text, int most, int* count) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::stoi(text);
  if (value > most) return false;
  *count = value;
  return true;
}

// "--group-commit" or "--group-commit=N": the value is optional, so it is
// only ever taken after "="; a following argument is an argument of its own.
bool scanGroupCommit(const std::string& arg, Options* o) {
  static const std::string kName = "--group-commit";
  if (arg == kName) {
    o->groupCommit = kDefaultGroupFiles;
    o->groupCommitInvalid = false;
    return true;
  }
  if (arg.compare(0, kName.size() + 1, kName + "=") != 0) return false;
  int files = 0;
  if (parseCount(arg.substr(kName.size() + 1), kMostGroupFiles, &files) && files >= 1) {
    o->groupCommit = files;
    o->groupCommitInvalid = false;
  } else {
    o->groupCommitInvalid = true;
  }
  return true;
}

bool matches(const char* name, const std::string& arg) { return name != nullptr && arg == name; }

const Flag* flagFor(const std::string& arg) {
  for (const Flag& flag : kFlags) {
    if (matches(flag.shortName, arg) || matches(flag.longName, arg)) return &flag;
  }
  return nullptr;
}

void noteMissing(const char* name, Options* o) {
  if (o->missingValue.empty()) o->missingValue = name;
}

// Takes args[*i] when it is a value option, and its value with it.
bool scanValueOption(const std::vector<std::string>& args, size_t* i, Options* o) {
  const std::string& arg = args[*i];
  for (const ValueOption& option : kValueOptions) {
    const std::string name = option.name;
    if (arg == name) {
      if (*i + 1 >= args.size()) {
        noteMissing(option.name, o);
      } else {
        o->*option.field = args[++*i];
        if ((o->*option.field).empty()) noteMissing(option.name, o);
      }
      return true;
    }
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=') {
      o->*option.field = arg.substr(name.size() + 1);
      if ((o->*option.field).empty()) noteMissing(option.name, o);
      return true;
    }
  }
  return false;
}

// The long options, for the nearest one to a mistyped name.
std::vector<std::string> longOptionNames() {
  std::vector<std::string> names = {"--group-commit"};
  for (const Flag& flag : kFlags) {
    if (flag.longName != nullptr) names.emplace_back(flag.longName);
  }
  for (const ValueOption& option : kValueOptions) names.emplace_back(option.name);
  return names;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The long option that name is close to: two edits or fewer, case aside, or
// a start of it of three letters or more ("--max-tim", "--retry-max").
std::string nearestLongOption(const std::string& name) {
  constexpr size_t kMostEdits = 2;
  constexpr size_t kShortestStart = 5;  // "--" and three letters
  const std::string folded = lowerCase(name);
  std::string nearest;
  size_t best = kMostEdits + 1;
  for (const std::string& option : longOptionNames()) {
    size_t distance = editDistance(folded, option);
    if (folded.size() >= kShortestStart && option.starts_with(folded)) distance = 1;
    if (distance < best) {
      best = distance;
      nearest = option;
    }
  }
  return nearest;
}

// What follows the first "=" may be a value, a key above all: it is never
// shown.
std::string withoutValue(const std::string& arg) {
  const size_t equals = arg.find('=');
  return equals == std::string::npos ? arg : arg.substr(0, equals) + "=...";
}

UnknownArgument unknownOf(const std::string& arg) {
  UnknownArgument unknown;
  // "-kKEY" or "-k=KEY": a key typed the way other programs take it.
  unknown.shown =
      arg.starts_with("-k") ? "-k... (the rest not shown: it may be a key)" : withoutValue(arg);
  unknown.longForm = arg.starts_with("--");
  if (!unknown.longForm) return unknown;
  const std::string name = arg.substr(0, arg.find('='));
  const Flag* flag = name.size() < arg.size() ? flagFor(name) : nullptr;
  unknown.valueRefused = flag != nullptr && flag->longName != nullptr;
  unknown.nearest = unknown.valueRefused ? name : nearestLongOption(name);
  return unknown;
}

void noteUnknown(UnknownArgument arg, Options* o) {
  for (UnknownArgument& known : o->unknown) {
    if (known.shown == arg.shown) {
      known.longForm = known.longForm || arg.longForm;
      return;
    }
  }
  o->unknown.push_back(std::move(arg));
}

// Whether args[i] may be a value meant for the argument before it: "-k"
// (even where that "-k" was another option's value, as in "--status-file
// -k KEY", the path forgotten), or an unknown option ("--key KEY", "-K KEY").
bool followsOptionOfUnknownValue(const std::vector<std::string>& args, size_t i,
                                 bool previousUnknown) {
  if (i == 0) return false;
  const std::string& previous = args[i - 1];
  return previous == "-k" || (previousUnknown && previous.size() > 1 && previous[0] == '-');
}

}  // namespace

Options scanOptions(const std::vector<std::string>& args) {
  Options o;
  bool afterKey = false;         // args[i] was taken as the key
  bool previousUnknown = false;  // args[i - 1] was an unknown argument
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool wasKey = afterKey;
    const bool afterUnknown = previousUnknown;
    previousUnknown = false;
    afterKey = arg == "-k" && i + 1 < args.size();
    if (arg == "-k") {
      if (afterKey) {
        o.apiKey = args[i + 1];
      } else {
        o.keyMissing = true;
      }
      continue;
    }
    const Flag* flag = flagFor(arg);
    if (flag != nullptr && (flag->afterKey || !wasKey)) {
      o.*(flag->field) = true;
      continue;
    }
    if (wasKey) continue;
    if (scanGroupCommit(arg, &o)) continue;
    if (scanValueOption(args, &i, &o)) continue;
    previousUnknown = true;
    if (!followsOptionOfUnknownValue(args, i, afterUnknown)) {
      noteUnknown(unknownOf(arg), &o);
    } else if (arg.starts_with("--")) {
      // Not named, but still no run: it may as well be a mistyped option.
      noteUnknown(UnknownArgument{"", true, "", false}, &o);
    }
  }
  if (!o.maxTime.empty()) o.maxTimeInvalid = !parseDuration(o.maxTime, &o.maxTimeSeconds);
  if (!o.retry.empty() && !parseCount(o.retry, kMostRetries, &o.retries)) {
    o.invalidRetryOption = "--retry";
  } else if (!o.retryMaxTime.empty() && !parseDuration(o.retryMaxTime, &o.retryMaxTimeSeconds)) {
    o.invalidRetryOption = "--retry-max-time";
  }
  return o;
}

bool isUsageError(const Options& options) {
  return std::any_of(
      options.unknown.begin(), options.unknown.end(),
      [&](const UnknownArgument& arg) { return arg.longForm || options.failStatus; });
}

std::string unknownArgumentText(const UnknownArgument& arg) {
  if (arg.valueRefused) return arg.shown + " (" + arg.nearest + " takes no value)";
  if (!arg.nearest.empty()) return arg.shown + " (did you mean " + arg.nearest + "?)";
  return arg.shown;
}

bool parseDuration(const std::string& text, long* seconds) {
  constexpr long kLongest = 366L * 24 * 3600;
  size_t digits = 0;
  long value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    if (value > kLongest) return false;
    ++digits;
  }
  if (digits == 0) return false;
  long unit = 1;
  const std::string rest = text.substr(digits);
  if (rest == "m") {
    unit = 60;
  } else if (rest == "h") {
    unit = 3600;
  } else if (!rest.empty() && rest != "s") {
    return false;
  }
  if (value == 0 || value > kLongest / unit) return false;
  *seconds = value * unit;
  return true;
}

std::string usageText() {
  return "Usage: ferry [OPTION]...\n"
         "One batch of file exchange with the server named in ./config.json.\n"
         "\n"
         "  -t                   ask the server to create test files\n"
         "  -u                   upload the outbox\n"
         "  -d                   download into the inbox\n"
         "  -k KEY               store KEY in config.json and stop; -k - reads it\n"
         "                       from the first line of standard input\n"
         "  -n, --dry-run        say what -t, -u and -d would do; only the list\n"
         "                       request is made, no file changes but the log and\n"
         "                       the lock file\n"
         "  -v, --verbose        trace each request and answer on standard error,\n"
         "                       credentials masked, no bodies\n"
         "  -q, --quiet          no banner, no INFO echo, no advisory lines; ERROR\n"
         "                       entries on standard error\n"
         "      --fail           let the exit status tell what failed (below); an\n"
         "                       unknown argument then stops the run with 2\n"
         "      --status-file PATH  write the run's outcome there (Prometheus text)\n"
         "      --ledger PATH    append a JSON line there for each file decided\n"
         "                       about (with its SHA-256) and for the run\n"
         "                       (both: a regular file of ferry's own, not in the\n"
         "                       outbox, sent folder or inbox, else status 1)\n"
         "      --max-time DURATION  stop the run once it has run that long: whole\n"
         "                       seconds, or with s, m or h (90s, 30m, 1h)\n"
         "      --retry N        try a request up to N more times (0 to 1000) when\n"
         "                       nothing of it went out, when the server answered\n"
         "                       408, 429, 500, 502, 503 or 504, or when a list\n"
         "                       or fetch broke; never an upload, commit or test\n"
         "                       request that went out: the server may have acted;\n"
         "                       the waits double from 1 s up to 5 minutes\n"
         "      --retry-max-time DURATION  try no more once the request's tries\n"
         "                       and waits took that long (as --max-time); 10m\n"
         "                       with neither it nor --max-time\n"
         "      --group-commit[=N]  make downloads durable in groups of up to N\n"
         "                       files (1 to 1000, 64 without N), 64 MiB or one\n"
         "                       second, two flushes per group; each group's\n"
         "                       files are committed once all of them are saved\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the versions and exit\n"
         "\n"
         "A long option's value may also follow it after \"=\" (--status-file=PATH).\n"
         "An argument that begins with \"--\" and is none of these options, or an\n"
         "option given a value it does not take (--dry-run=yes), stops the run with\n"
         "2 before anything is done. Without --fail, other unknown arguments are\n"
         "named and ignored. What follows \"=\" is never named, nor an argument\n"
         "right after an unknown option: either may be a key.\n"
         "\n"
         "Exit status: 0 done (see the log); 1 stopped at start (settings, log,\n"
         "-k, an option's value, lock); 2 a usage error (nothing done); with\n"
         "--fail, 3 the run logged an ERROR or had no action, 4 an action ended\n"
         "at a cause that meets every file (no connection, TLS, a proxy, the key\n"
         "refused, a silent server), 5 the run reached --max-time (also after\n"
         "such a cause); a run stopped by a signal ends by that signal. See\n"
         "ferry(1).\n";
}

std::string versionText() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string text = "ferry " FERRY_VERSION "\n";
  if (curl != nullptr) {
    text += std::string("libcurl ") + curl->version;
    if (curl->ssl_version != nullptr) text += std::string(" (") + curl->ssl_version + ")";
    text += "\n";
  }
  text += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
  return text;
}
