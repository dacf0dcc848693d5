// The command line read into the run's choices: the actions in any order, a
// key after -k taken as the key whatever it looks like, an option's value
// never mistaken for an option; each value option's forms and its refused
// values; and an unknown argument named without what may be a secret after
// it, stopping every run when long, and with the option it resembles.
#include "cli/options.h"

#include <gtest/gtest.h>

#include "param_name.h"

namespace {

const char kKeyMissing[] = "Missing value for -k argument.";

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  std::string apiKey;
  std::string statusFile;
  std::string flags;  // d u t n v q f h V
  std::string valueError;
  std::vector<std::string> unknown;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

std::string flagsOf(const Options& o) {
  std::string f;
  if (o.download) f += 'd';
  if (o.upload) f += 'u';
  if (o.testFilesCreate) f += 't';
  if (o.dryRun) f += 'n';
  if (o.verbose) f += 'v';
  if (o.quiet) f += 'q';
  if (o.failStatus) f += 'f';
  if (o.help) f += 'h';
  if (o.version) f += 'V';
  return f;
}

// The unknown arguments as messages name them.
std::vector<std::string> shownOf(const Options& o) {
  std::vector<std::string> shown;
  for (const UnknownArgument& arg : o.unknown) shown.push_back(arg.shown);
  return shown;
}

class ScanOptions : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanOptions, ReadsTheCommandLine) {
  const ScanCase& c = GetParam();
  Options o = scanOptions(c.args);
  EXPECT_EQ(o.apiKey, c.apiKey);
  EXPECT_EQ(o.statusFile, c.statusFile);
  EXPECT_EQ(flagsOf(o), c.flags);
  EXPECT_EQ(o.valueError, c.valueError);
  EXPECT_EQ(shownOf(o), c.unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanOptions,
    ::testing::Values(
        ScanCase{"actions_any_order", {"-d", "-t", "-u", "-d"}, "", "", "dut", "", {}},
        ScanCase{"long_and_short_forms",
                 {"--quiet", "--fail", "-V", "-h", "--dry-run", "--verbose"},
                 "",
                 "",
                 "nvqfhV",
                 "",
                 {}},
        ScanCase{"short_dry_run_and_verbose", {"-n", "-v"}, "", "", "nv", "", {}},
        ScanCase{"key_that_reads_like_an_action_also_sets_it", {"-k", "-d"}, "-d", "", "d", "", {}},
        ScanCase{"key_is_never_unknown", {"-k", "-x", "-x"}, "-x", "", "", "", {"-x"}},
        ScanCase{"key_is_not_taken_for_other_options", {"-k", "-q"}, "-q", "", "", "", {}},
        // A key reading "-n" must not turn the key update into a dry run.
        ScanCase{"key_is_not_taken_for_a_dry_run", {"-k", "-n"}, "-n", "", "", "", {}},
        ScanCase{"later_key_wins", {"-k", "a", "-k", "b"}, "b", "", "", "", {}},
        ScanCase{"key_missing", {"-d", "-k"}, "", "", "d", "Missing value for -k argument.", {}},
        ScanCase{"key_that_is_k_and_last", {"-k", "-k"}, "-k", "", "", kKeyMissing, {}},
        // A key missing is said before any other value.
        ScanCase{
            "key_missing_before_a_value_missing", {"--ledger=", "-k"}, "", "", "", kKeyMissing, {}},
        ScanCase{
            "status_file_value_is_only_a_value", {"--status-file", "-d"}, "", "-d", "", "", {}},
        ScanCase{"status_file_value_that_reads_unknown",
                 {"--status-file", "--bogus"},
                 "",
                 "--bogus",
                 "",
                 "",
                 {}},
        // The user may have meant "-k SECRET" and forgotten the path.
        ScanCase{"argument_after_a_k_value_is_never_unknown",
                 {"--status-file", "-k", "SECRET", "-x"},
                 "",
                 "-k",
                 "",
                 "",
                 {"-x"}},
        // Typed the way other programs take a value: the key is never shown.
        ScanCase{"key_glued_to_k_is_not_shown",
                 {"-kSECRET", "-k=SECRET"},
                 "",
                 "",
                 "",
                 "",
                 {"-k... (the rest not shown: it may be a key)"}},
        ScanCase{
            "status_file_with_equals", {"--status-file=/x/f.prom"}, "", "/x/f.prom", "", "", {}},
        ScanCase{"status_file_missing",
                 {"-u", "--status-file"},
                 "",
                 "",
                 "u",
                 "Missing value for --status-file argument.",
                 {}},
        ScanCase{"status_file_empty_after_equals",
                 {"--status-file="},
                 "",
                 "",
                 "",
                 "Missing value for --status-file argument.",
                 {}},
        // The first option missing its value is the one named.
        ScanCase{"first_missing_value_named",
                 {"--ledger=", "--max-time=x", "--status-file"},
                 "",
                 "",
                 "",
                 "Missing value for --ledger argument.",
                 {}},
        ScanCase{"prefix_of_a_value_option_is_unknown",
                 {"--status-filex=a"},
                 "",
                 "",
                 "",
                 "",
                 {"--status-filex=..."}},
        ScanCase{"unknown_named_once_in_order",
                 {"-ud", "-u", "-ud", "-u", "d", "-D", "-u", "-nv"},
                 "",
                 "",
                 "u",
                 "",
                 {"-ud", "d", "-D", "-nv"}}),
    ParamName());

// --max-time's value: what it takes and, as 0, what stops the run at start.
struct DurationCase {
  const char* name;
  std::string text;
  long seconds;  // 0: refused
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class MaxTime : public ::testing::TestWithParam<DurationCase> {};

TEST_P(MaxTime, TakesWholeSecondsMinutesOrHours) {
  const DurationCase& c = GetParam();
  long seconds = -1;
  EXPECT_EQ(parseDuration(c.text, &seconds), c.seconds > 0);
  if (c.seconds > 0) {
    EXPECT_EQ(seconds, c.seconds);
  }
  // The scan keeps the value as typed, for the stop's message, and never
  // takes it for an option of its own.
  Options o = scanOptions({"--max-time", c.text, "-u"});
  EXPECT_EQ(o.maxTime, c.text);
  EXPECT_EQ(o.maxTimeSeconds, c.seconds);
  const std::string refused =
      c.text.empty() ? "Missing value for --max-time argument."
                     : "Invalid value for --max-time argument: give whole seconds, or a number "
                       "with s, m or h (90s, 30m, 1h).";
  EXPECT_EQ(o.valueError, c.seconds == 0 ? refused : "");
  EXPECT_TRUE(o.upload);
  EXPECT_EQ(scanOptions({"--max-time=" + c.text}).maxTimeSeconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Durations, MaxTime,
    ::testing::Values(DurationCase{"bare_seconds", "90", 90}, DurationCase{"seconds", "90s", 90},
                      DurationCase{"minutes", "30m", 1800}, DurationCase{"hours", "1h", 3600},
                      DurationCase{"leading_zero", "030m", 1800},
                      DurationCase{"a_year_in_hours", "8784h", 8784L * 3600},
                      DurationCase{"empty", "", 0}, DurationCase{"zero", "0", 0},
                      DurationCase{"zero_hours", "0h", 0}, DurationCase{"unit_alone", "h", 0},
                      DurationCase{"fraction", "1.5h", 0}, DurationCase{"days", "1d", 0},
                      DurationCase{"two_units", "1h30m", 0}, DurationCase{"blank", " 1h", 0},
                      DurationCase{"sign", "+5", 0}, DurationCase{"negative", "-5", 0},
                      DurationCase{"upper_case_unit", "1H", 0},
                      DurationCase{"more_than_a_year", "8785h", 0},
                      DurationCase{"overflowing", "99999999999999999999", 0}),
    ParamName());

// --retry and --retry-max-time: two options, one a prefix of the other,
// each in both forms; a malformed value is named for the stop's message.
struct RetryCase {
  const char* name;
  std::vector<std::string> args;
  int retries;
  long budget;
  std::string invalid;  // the sentence that stops the run
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

const char kRetryRefused[] =
    "Invalid value for --retry argument: give a whole number from 0 to 1000.";
const char kBudgetRefused[] =
    "Invalid value for --retry-max-time argument: give whole seconds, or a number with s, m or h "
    "(90s, 30m, 1h).";

class RetryOptions : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryOptions, TakeTheirValues) {
  const RetryCase& c = GetParam();
  const Options o = scanOptions(c.args);
  EXPECT_EQ(o.retries, c.retries);
  EXPECT_EQ(o.retryMaxTimeSeconds, c.budget);
  EXPECT_EQ(o.valueError, c.invalid);
  EXPECT_TRUE(o.unknown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryOptions,
    ::testing::Values(
        RetryCase{"none", {"-u"}, 0, 0, ""},
        RetryCase{"both_separate", {"--retry", "3", "--retry-max-time", "2m"}, 3, 120, ""},
        RetryCase{"both_after_equals", {"--retry-max-time=90", "--retry=1000"}, 1000, 90, ""},
        RetryCase{"zero_tries", {"--retry", "0"}, 0, 0, ""},
        RetryCase{"too_many", {"--retry", "1001"}, 0, 0, kRetryRefused},
        RetryCase{"leading_zeros_too_long", {"--retry", "00003"}, 0, 0, kRetryRefused},
        RetryCase{"negative", {"--retry=-1"}, 0, 0, kRetryRefused},
        RetryCase{"a_duration", {"--retry", "5s"}, 0, 0, kRetryRefused},
        RetryCase{"zero_budget", {"--retry-max-time", "0"}, 0, 0, kBudgetRefused},
        RetryCase{"budget_not_a_duration",
                  {"--retry", "2", "--retry-max-time", "1d"},
                  2,
                  0,
                  kBudgetRefused}),
    ParamName());

// --group-commit: its value only ever after "=", the flag alone meaning 64;
// anything but a whole number from 1 to 1000 is refused at start-up.
struct GroupCommitCase {
  const char* name;
  std::vector<std::string> args;
  int files;  // 0: off
  bool invalid;
  std::vector<std::string> unknown;
};

void PrintTo(const GroupCommitCase& c, std::ostream* os) { *os << c.name; }

class GroupCommitOption : public ::testing::TestWithParam<GroupCommitCase> {};

TEST_P(GroupCommitOption, TakesItsValueAfterEquals) {
  const GroupCommitCase& c = GetParam();
  const Options o = scanOptions(c.args);
  EXPECT_EQ(o.groupCommit, c.files);
  EXPECT_EQ(o.valueError, c.invalid ? "Invalid value for --group-commit argument: give a whole "
                                      "number from 1 to 1000."
                                    : "");
  EXPECT_EQ(shownOf(o), c.unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Values, GroupCommitOption,
    ::testing::Values(
        GroupCommitCase{"off", {"-d"}, 0, false, {}},
        GroupCommitCase{"flag_alone", {"-d", "--group-commit"}, 64, false, {}},
        GroupCommitCase{"value_after_equals", {"--group-commit=8"}, 8, false, {}},
        GroupCommitCase{"smallest", {"--group-commit=1"}, 1, false, {}},
        GroupCommitCase{"largest", {"--group-commit=1000"}, 1000, false, {}},
        // A number after a space is an argument of its own, never the value.
        GroupCommitCase{"number_after_a_space", {"--group-commit", "8"}, 64, false, {"8"}},
        GroupCommitCase{"later_wins", {"--group-commit=x", "--group-commit=5"}, 5, false, {}},
        GroupCommitCase{"zero", {"--group-commit=0"}, 0, true, {}},
        GroupCommitCase{"too_many", {"--group-commit=1001"}, 0, true, {}},
        GroupCommitCase{"empty", {"--group-commit="}, 0, true, {}},
        GroupCommitCase{"negative", {"--group-commit=-3"}, 0, true, {}},
        GroupCommitCase{"not_a_number", {"--group-commit=all"}, 0, true, {}},
        GroupCommitCase{"prefix_is_unknown", {"--group-commits"}, 0, false, {"--group-commits"}}),
    ParamName());

// An unknown argument: how it is named (never what may be a value), whether
// it stops every run, and the option it is close to.
struct UnknownCase {
  const char* name;
  std::vector<std::string> args;
  // shown, then "L" for the long form, "=" for a value refused, and the
  // nearest option, each after a "|": "--dryrun|L|--dry-run".
  std::vector<std::string> unknown;
  bool usageError;  // without --fail
};

void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

std::string describe(const UnknownArgument& arg) {
  std::string text = arg.shown;
  if (arg.longForm) text += "|L";
  if (arg.valueRefused) text += "|=";
  if (!arg.nearest.empty()) text += "|" + arg.nearest;
  return text;
}

class UnknownArguments : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownArguments, AreNamedWithoutValuesAndLongOnesStopTheRun) {
  const UnknownCase& c = GetParam();
  std::vector<std::string> args = c.args;
  const Options o = scanOptions(args);
  std::vector<std::string> described;
  for (const UnknownArgument& arg : o.unknown) described.push_back(describe(arg));
  EXPECT_EQ(described, c.unknown);
  EXPECT_EQ(isUsageError(o), c.usageError);
  args.emplace_back("--fail");
  EXPECT_EQ(isUsageError(scanOptions(args)), !c.unknown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Args, UnknownArguments,
    ::testing::Values(
        UnknownCase{"none", {"-u", "--dry-run", "--max-time", "1h"}, {}, false},
        UnknownCase{"one_dash_is_ignored",
                    {"-D", "-u", "-download", "-u", "d"},
                    {"-D", "-download", "d"},
                    false},
        UnknownCase{"letters_swapped", {"--dryrun", "-u"}, {"--dryrun|L|--dry-run"}, true},
        UnknownCase{"letter_missing_value_not_named",
                    {"-q", "-u", "--max-tim", "1h"},
                    {"--max-tim|L|--max-time"},
                    true},
        UnknownCase{
            "start_of_an_option", {"--retry-max", "5m"}, {"--retry-max|L|--retry-max-time"}, true},
        UnknownCase{"other_case", {"--VERBOSE"}, {"--VERBOSE|L|--verbose"}, true},
        UnknownCase{
            "flag_given_a_value", {"--dry-run=yes", "-u"}, {"--dry-run=...|L|=|--dry-run"}, true},
        UnknownCase{"fail_given_a_value", {"--fail=1"}, {"--fail=...|L|=|--fail"}, true},
        UnknownCase{
            "value_after_equals_not_named", {"--api-key=SECRET"}, {"--api-key=...|L"}, true},
        UnknownCase{
            "argument_after_a_long_one_not_named", {"--key", "SECRET", "-u"}, {"--key|L"}, true},
        UnknownCase{"argument_after_a_short_one_not_named", {"-K", "SECRET", "-u"}, {"-K"}, false},
        UnknownCase{"short_one_with_equals", {"-x=SECRET"}, {"-x=..."}, false},
        // Not named, yet a long form still keeps the run from starting.
        UnknownCase{"long_one_after_a_short_one", {"-K", "--SECRET"}, {"-K", "|L"}, true},
        UnknownCase{"long_one_after_a_k_value", {"--status-file", "-k", "--SECRET"}, {"|L"}, true},
        UnknownCase{"after_a_word_named", {"d", "SECRET"}, {"d", "SECRET"}, false},
        UnknownCase{"nothing_close", {"--x"}, {"--x|L"}, true},
        UnknownCase{"dashes_alone", {"--"}, {"--|L"}, true}),
    ParamName());

}  // namespace
