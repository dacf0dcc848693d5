/*
 * Checks how scanOptions sorts a command line into actions, values, missing values and unknown
 * arguments. Each table row goes as a parameter through one test, which scans its arguments and
 * compares the outcome, with the switches folded into a string of letters by flagsOf. Many rows
 * turn on a value that itself looks like an option.
 */
#include "options.h"

#include <gtest/gtest.h>

#include "param_name.h"

namespace {

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  std::string apiKey;
  std::string statusFile;
  std::string flags;  // d u t n v q f h V, and k for a missing key
  // Names an option whose value is absent or empty, as with "--status-file" in last place or
  // "--status-file="; a missing key shows as the k flag instead.
  std::string missingValue;
  // In order of first appearance, each text once: "-ud" given twice is listed once.
  std::vector<std::string> unknown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase; without it a failure would print the record's raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// The letters come in the order of these checks, not of the command line, and once however often
// an option is given: "-d -t -u -d" yields "dut". A switch added to Options goes unchecked here
// until it has a letter.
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
  if (o.keyMissing) f += 'k';
  return f;
}

class ScanOptions : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanOptions, ReadsTheCommandLine) {
  const ScanCase& c = GetParam();
  // The arguments start with the first option; no program name precedes them.
  Options o = scanOptions(c.args);
  EXPECT_EQ(o.apiKey, c.apiKey);
  EXPECT_EQ(o.statusFile, c.statusFile);
  EXPECT_EQ(flagsOf(o), c.flags);
  EXPECT_EQ(o.missingValue, c.missingValue);
  EXPECT_EQ(o.unknown, c.unknown);
}

// What follows -k is the key, yet "-d" there also starts a download, while "-q" and "-n" stay mere
// keys. In "-k -k" the second is both the key and a -k that lacks one, hence the k flag. After
// --status-file, "-d" is only a path.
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
        ScanCase{"key_missing", {"-d", "-k"}, "", "", "dk", "", {}},
        ScanCase{"key_that_is_k_and_last", {"-k", "-k"}, "-k", "", "k", "", {}},
        ScanCase{"status_file_value_is_only_a_value", {"--status-file", "-d"}, "", "-d", "", "", {}},
        ScanCase{"status_file_value_that_reads_unknown", {"--status-file", "--bogus"}, "", "--bogus",
                 "", "", {}},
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
        ScanCase{"status_file_with_equals", {"--status-file=/x/f.prom"}, "", "/x/f.prom", "", "", {}},
        ScanCase{"status_file_missing", {"-u", "--status-file"}, "", "", "u", "--status-file", {}},
        ScanCase{"status_file_empty_after_equals", {"--status-file="}, "", "", "", "--status-file",
                 {}},
        ScanCase{"prefix_of_a_value_option_is_unknown", {"--status-filex=a"}, "", "", "", "",
                 {"--status-filex=a"}},
        ScanCase{"unknown_named_once_in_order",
                 {"-ud", "--dry-run=yes", "-ud", "d", "-D", "-nv"},
                 "",
                 "",
                 "",
                 "",
                 {"-ud", "--dry-run=yes", "d", "-D", "-nv"}}),
    ParamName());

}  // namespace
