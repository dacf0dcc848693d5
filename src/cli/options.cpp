#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "text/edit_distance.h"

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
    {"-d", nullptr, &Options::download, true},        {"-u", nullptr, &Options::upload, true},
    {"-t", nullptr, &Options::testFilesCreate, true}, {"-n", "--dry-run", &Options::dryRun, false},
    {"-v", "--verbose", &Options::verbose, false},    {"-q", "--quiet", &Options::quiet, false},
    {nullptr, "--fail", &Options::failStatus, false}, {"-h", "--help", &Options::help, false},
    {"-V", "--version", &Options::version, false},
};

// A long option that takes a value, as "--name VALUE" or "--name=VALUE".
// One given again replaces its value (field); a repeatable one adds each
// value to its list instead.
struct ValueOption {
  const char* name;
  std::string Options::*field;
  std::vector<std::string> Options::*list = nullptr;
};

const ValueOption kValueOptions[] = {
    {"--status-file", &Options::statusFile},
    {"--ledger", &Options::ledger},
    {"--max-time", &Options::maxTime},
    {"--retry", &Options::retry},
    {"--retry-max-time", &Options::retryMaxTime},
    {"--min-age", &Options::minAge},
    {"--exclude", nullptr, &Options::exclude},
};

// --retry's value: a whole number of tries after the first, at most this.
constexpr int kMostRetries = 1000;
// --group-commit's value: files per group, from 1 to this.
constexpr int kMostGroupFiles = 1000;

// A whole number from 0 to most (at most four digits), as typed.
bool parseCount(const std::string& text, int most, int* count) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::stoi(text);
  if (value > most) return false;
  *count = value;
  return true;
}

// "--group-commit" or "--group-commit=N": the value is optional, so it is
// only ever taken after "="; a following argument is an argument of its own.
// A later one replaces an earlier one, a malformed one included.
bool scanGroupCommit(const std::string& arg, Options* o, bool* invalid) {
  static const std::string kName = "--group-commit";
  if (arg == kName) {
    o->groupCommit = kDefaultGroupFiles;
    *invalid = false;
    return true;
  }
  if (arg.compare(0, kName.size() + 1, kName + "=") != 0) return false;
  int files = 0;
  *invalid = !parseCount(arg.substr(kName.size() + 1), kMostGroupFiles, &files) || files < 1;
  if (!*invalid) o->groupCommit = files;
  return true;
}

bool matches(const char* name, const std::string& arg) { return name != nullptr && arg == name; }

const Flag* flagFor(const std::string& arg) {
  for (const Flag& flag : kFlags) {
    if (matches(flag.shortName, arg) || matches(flag.longName, arg)) return &flag;
  }
  return nullptr;
}

void noteMissing(const char* name, std::string* missing) {
  if (missing->empty()) *missing = name;
}

// The option's value into o; an empty one is a missing one.
void takeValue(const ValueOption& option, const std::string& value, Options* o,
               std::string* missing) {
  if (value.empty()) noteMissing(option.name, missing);
  if (option.list != nullptr) {
    if (!value.empty()) (o->*option.list).push_back(value);
  } else {
    o->*option.field = value;
  }
}

// Takes args[*i] when it is a value option, and its value with it; *missing
// gets the first option given no value.
bool scanValueOption(const std::vector<std::string>& args, size_t* i, Options* o,
                     std::string* missing) {
  const std::string& arg = args[*i];
  for (const ValueOption& option : kValueOptions) {
    const std::string name = option.name;
    if (arg == name) {
      if (*i + 1 >= args.size()) {
        noteMissing(option.name, missing);
      } else {
        takeValue(option, args[++*i], o, missing);
      }
      return true;
    }
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=') {
      takeValue(option, arg.substr(name.size() + 1), o, missing);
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

// The values that are given but do not hold, until the scan's end.
struct ValueFaults {
  bool keyMissing = false;          // -k was the last argument
  std::string missing;              // the first option given no value
  bool maxTimeInvalid = false;      // not a duration, or zero
  bool minAgeInvalid = false;       // the same for --min-age
  std::string invalidRetryOption;   // the first of --retry and --retry-max-time malformed
  bool groupCommitInvalid = false;  // the last --group-commit's value
};

// Takes the values that are numbers and durations, noting which are not.
void parseValues(Options* o, ValueFaults* faults) {
  if (!o->maxTime.empty()) faults->maxTimeInvalid = !parseDuration(o->maxTime, &o->maxTimeSeconds);
  if (!o->minAge.empty()) faults->minAgeInvalid = !parseDuration(o->minAge, &o->minAgeSeconds);
  if (!o->retry.empty() && !parseCount(o->retry, kMostRetries, &o->retries)) {
    faults->invalidRetryOption = "--retry";
  } else if (!o->retryMaxTime.empty() && !parseDuration(o->retryMaxTime, &o->retryMaxTimeSeconds)) {
    faults->invalidRetryOption = "--retry-max-time";
  }
}

// The sentence for the first value that does not hold; the duration options
// share one form, and one hint.
std::string valueErrorOf(const ValueFaults& faults) {
  const std::string durationHint = "give whole seconds, or a number with s, m or h (90s, 30m, 1h).";
  if (faults.keyMissing) return "Missing value for -k argument.";
  if (!faults.missing.empty()) return "Missing value for " + faults.missing + " argument.";
  if (faults.maxTimeInvalid) return "Invalid value for --max-time argument: " + durationHint;
  if (faults.invalidRetryOption == "--retry") {
    return "Invalid value for --retry argument: give a whole number from 0 to 1000.";
  }
  if (!faults.invalidRetryOption.empty()) {
    return "Invalid value for " + faults.invalidRetryOption + " argument: " + durationHint;
  }
  if (faults.minAgeInvalid) return "Invalid value for --min-age argument: " + durationHint;
  if (faults.groupCommitInvalid) {
    return "Invalid value for --group-commit argument: give a whole number from 1 to 1000.";
  }
  return "";
}

}  // namespace

Options scanOptions(const std::vector<std::string>& args) {
  Options o;
  ValueFaults faults;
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
        faults.keyMissing = true;
      }
      continue;
    }
    const Flag* flag = flagFor(arg);
    if (flag != nullptr && (flag->afterKey || !wasKey)) {
      o.*(flag->field) = true;
      continue;
    }
    if (wasKey) continue;
    if (scanGroupCommit(arg, &o, &faults.groupCommitInvalid)) continue;
    if (scanValueOption(args, &i, &o, &faults.missing)) continue;
    previousUnknown = true;
    if (!followsOptionOfUnknownValue(args, i, afterUnknown)) {
      noteUnknown(unknownOf(arg), &o);
    } else if (arg.starts_with("--")) {
      // Not named, but still no run: it may as well be a mistyped option.
      noteUnknown(UnknownArgument{"", true, "", false}, &o);
    }
  }
  parseValues(&o, &faults);
  o.valueError = valueErrorOf(faults);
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
