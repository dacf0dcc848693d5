/*
 * Formats a run's record together with the text of the previous status file and looks for whole
 * sample lines in the result. The ferry_run_ samples come from the record alone, while the _total
 * counters add the record to the previous values. The last success time is the run's own end when
 * it went well, and otherwise the previous one if that is usable. The parameterised cases vary the
 * outcome and the previous text; the last test varies the record's transfers.
 */
#include "status_file.h"

#include <gtest/gtest.h>

#include "param_name.h"
#include "run_tally.h"

namespace {

// One previous file and outcome with the two values expected from them; a missing success time and
// a zero count differ, as the count's sample is written even when nothing is carried over.
struct CarryCase {
  const char* name;
  Outcome outcome;
  std::string previous;
  std::string lastSuccess;  // the sample line, "" when absent
  std::string uploadsOk;    // ferry_files_total{action="upload",result="ok"}
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class CarryOver : public ::testing::TestWithParam<CarryCase> {};

// A record with no transfers: only what the previous file brings shows in
// the counters.
TEST_P(CarryOver, TakesWhatThePreviousFileHeldAndNothingElse) {
  const CarryCase& c = GetParam();
  RunRecord run;
  // The start is the limit for a carried success time: 100.000 is kept, 100.001 is not. The end,
  // 200.5, comes out with three decimals as 200.500.
  run.startSeconds = 100;
  run.endSeconds = 200.5;
  run.outcome = c.outcome;
  const std::string text = formatStatus(run, c.previous);
  // The leading newline ties the match to the start of a line, so a "# TYPE" comment with the same
  // metric name does not count as a sample.
  const std::string success = "\nferry_last_success_time_seconds ";
  if (c.lastSuccess.empty()) {
    EXPECT_EQ(text.find(success), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find(success + c.lastSuccess + "\n"), std::string::npos) << text;
  }
  // The closing newline makes the value match whole: without it an expected 7 would also accept
  // 70.
  EXPECT_NE(text.find("\nferry_files_total{action=\"upload\",result=\"ok\"} " + c.uploadsOk + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ferry_outbox_files"), std::string::npos);  // unknown here
}

// Holds a comment line as well as samples, which the reader has to pass over. Its time, 50.250,
// lies before the start at 100, so a run that did not succeed may keep it.
const char kPrevious[] =
    "# TYPE ferry_last_success_time_seconds gauge\n"
    "ferry_last_success_time_seconds 50.250\n"
    "ferry_files_total{action=\"upload\",result=\"ok\"} 7\n";

// The record has no transfers, so a count of 7 must come back as 7 and the 71-digit one digit for
// digit. A value in a rejected form counts as absent: the time's sample disappears and the counter
// starts again from 0, so "-3" is not subtracted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarryOver,
    ::testing::Values(
        CarryCase{"first_run_ok", Outcome::Ok, "", "200.500", "0"},
        CarryCase{"first_run_failed", Outcome::Failed, "", "", "0"},
        CarryCase{"ok_takes_its_own_end", Outcome::Ok, kPrevious, "200.500", "7"},
        CarryCase{"failed_keeps_the_last_success", Outcome::Failed, kPrevious, "50.250", "7"},
        CarryCase{"stopped_keeps_the_last_success", Outcome::Stopped, kPrevious, "50.250", "7"},
        // Every digit of a large count, not the first 63 of them.
        CarryCase{"huge_counts_written_whole", Outcome::Failed,
                  "ferry_files_total{action=\"upload\",result=\"ok\"} "
                  "10000000000000000725314363815292351261583744096465219555182101554790400\n",
                  "", "10000000000000000725314363815292351261583744096465219555182101554790400"},
        CarryCase{"last_success_at_the_start_kept", Outcome::Failed,
                  "ferry_last_success_time_seconds 100.000\n", "100.000", "0"},
        // A future time would silence a staleness alert for good.
        CarryCase{"last_success_after_the_start_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds 100.001\n", "", "0"},
        // Only what ferry writes, plain decimals, is carried over.
        CarryCase{"hexadecimal_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds 0x10\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} 0x10\n",
                  "", "0"},
        CarryCase{"exponent_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds 5e1\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} 1e308\n",
                  "", "0"},
        CarryCase{"sign_and_bare_point_dropped", Outcome::Failed,
                  "ferry_last_success_time_seconds +50\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} 7.\n",
                  "", "0"},
        CarryCase{"garbage_counts_as_nothing", Outcome::Failed,
                  "ferry_last_success_time_seconds nan\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"} -3\n"
                  "ferry_files_total{action=\"upload\",result=\"ok\"}\n"
                  "\x01\x02 junk",
                  "", "0"}),
    ParamName());

// The run's own counts come from its record, by action and result, and add
// to what the previous file counted.
TEST(StatusFile, CountsTheRecordsTransfers) {
  RunRecord run;
  run.transfers.countFile(tally::Action::Upload, true, 100);
  run.transfers.countFile(tally::Action::Upload, true, 20);
  // A failed transfer counts its bytes too, under its own result label.
  run.transfers.countFile(tally::Action::Download, false, 3);
  // The previous text has one file counter and one byte counter with different labels, so each
  // must be matched by name and labels together: 7 + 2 uploads give 9, and 10 + 3 bytes give 13.
  const std::string text =
      formatStatus(run,
                   "ferry_files_total{action=\"upload\",result=\"ok\"} 7\n"
                   "ferry_file_bytes_total{action=\"download\",result=\"failed\"} 10\n");
  // The run's uploads sum to 2 files and 100 + 20 = 120 bytes; a pair with no transfers, such as
  // failed uploads, is still written as 0.
  for (const char* sample : {
           "ferry_run_files{action=\"upload\",result=\"ok\"} 2\n",
           "ferry_run_file_bytes{action=\"upload\",result=\"ok\"} 120\n",
           "ferry_run_files{action=\"upload\",result=\"failed\"} 0\n",
           "ferry_run_files{action=\"download\",result=\"failed\"} 1\n",
           "ferry_run_file_bytes{action=\"download\",result=\"failed\"} 3\n",
           "ferry_files_total{action=\"upload\",result=\"ok\"} 9\n",
           "ferry_file_bytes_total{action=\"download\",result=\"failed\"} 13\n",
       }) {
    EXPECT_NE(text.find(std::string("\n") + sample), std::string::npos) << sample << text;
  }
}

}  // namespace
