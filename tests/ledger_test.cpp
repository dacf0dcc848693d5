/*
 * Checks the ledger's lines and the digests that go with them. Sha256 is tested against known
 * values first, then serves as the reference for DigestBehind. After that come the parts of a
 * line: the time format, the record of one file, the result derived from a Status, and the closing
 * record of a run with its tally. Lines are compared as whole strings, so the order of members and
 * the final newline are part of what is fixed.
 */
#include "ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "digest_behind.h"
#include "param_name.h"
#include "sha256.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Hashes the text in a single update, the plain way that digests taken in pieces or on another
// thread are compared with.
std::string sha256Of(std::string_view text) {
  Sha256 digest;
  digest.update(text.data(), text.size());
  return digest.hex();
}

TEST(Sha256, KnownDigestsWholeOrInPieces) {
  EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a", 1);
  EXPECT_EQ(pieces.hex(), sha256Of("a"));  // a look leaves the running digest alone
  pieces.update("bc", 2);
  EXPECT_EQ(pieces.hex(), sha256Of("abc"));
  // After reset nothing of "abc" may remain: the next digest is that of "x", not of "abcx".
  pieces.reset();
  pieces.update("x", 1);
  EXPECT_EQ(pieces.hex(), sha256Of("x"));
}

// The hash taken on its own thread is the file's, whatever the pieces, also
// past the backlog that makes the streaming side wait.
TEST(DigestBehind, SameDigestAsInline) {
  std::string data(20 << 20, '\0');
  uint32_t x = 7;
  // A fixed seed gives the same bytes in every run. The unsigned product wraps modulo 2^32, which
  // is well defined, and the top byte is used because the low bits of such a generator repeat
  // after short periods.
  for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // Pieces of 1 KiB make 20480 updates; pieces of 3 MiB make seven, the last trimmed by std::min
  // to the remaining 2 MiB.
  for (size_t piece : {size_t{1} << 10, size_t{3} << 20}) {
    DigestBehind behind;
    for (size_t at = 0; at < data.size(); at += piece) {
      behind.update(data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(behind.hex(), sha256Of(data)) << "pieces of " << piece;
  }
  // Asking for the digest without any update must still finish, and gives that of empty input.
  DigestBehind nothing;
  EXPECT_EQ(nothing.hex(), sha256Of(""));
}

TEST(LedgerTime, Rfc3339InUtcWithMilliseconds) {
  EXPECT_EQ(formatTime(system_clock::time_point()), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatTime(system_clock::time_point(milliseconds(1781498910123))),
            "2026-06-15T04:48:30.123Z");
  // Before the epoch the milliseconds still count up within the second.
  EXPECT_EQ(formatTime(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

struct RecordCase {
  const char* name;
  FileRecord record;
  const char* line;  // after the run id, time and action
};

class LedgerRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(LedgerRecord, OneLineOfJson) {
  const system_clock::time_point at(milliseconds(1781498910123));
  // The head ends in a comma, so each case's line begins with the "action" member and closes the
  // object itself.
  const std::string head = R"({"run":"r-1","time":"2026-06-15T04:48:30.123Z",)";
  EXPECT_EQ(formatFileRecord("r-1", at, GetParam().record), head + GetParam().line + "\n");
}

// Empty texts, a zero HTTP status and an unset byte count leave their member out, but a count of 0
// is written: the refused download has "bytes":0, the test request no "bytes". Names and errors
// are escaped twice, first as in the log and then as JSON, so a newline becomes \x0a and its
// backslash is doubled in the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerRecord,
    ::testing::Values(
        RecordCase{"Sent",
                   {"upload", "a.csv", "sent", 3, "abcd", "sent/a.csv.u-1", 0, ""},
                   R"("action":"upload","result":"sent","name":"a.csv","bytes":3,)"
                   R"("sha256":"abcd","path":"sent/a.csv.u-1"})"},
        RecordCase{"RefusedWithItsStatus",
                   {"download", "b", "refused", 0, "", "", 404, "HTTP 404 \"x\""},
                   R"("action":"download","result":"refused","name":"b","bytes":0,)"
                   R"("httpStatus":404,"error":"HTTP 404 \"x\""})"},
        // A name as the log shows it: a control character escaped, bytes
        // that are no UTF-8 as \xNN, <, > and & as in every JSON ferry
        // writes.
        RecordCase{"NameEscapedAsInTheLog",
                   {"download", "a\nb\xff<&>", "failed", std::nullopt, "", "", 0, "bad\x1b[2J"},
                   R"("action":"download","result":"failed","name":"a\\x0ab\\xff\u003c\u0026\u003e",)"
                   R"("error":"bad\\x1b[2J"})"},
        RecordCase{"TestRequest",
                   {"test", "", "sent", std::nullopt, "", "", 0, ""},
                   R"("action":"test","result":"sent"})"}),
    ParamName());

struct ResultCase {
  const char* name;
  Status status;
  const char* result;
};

class LedgerResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(LedgerResult, FromTheOutcome) {
  // "sent" is the result to use on success and "text" the error to use on failure; the error comes
  // from this argument, not from the status's own message.
  const FileRecord record = recordOf("upload", "a", GetParam().status, "sent", "text");
  EXPECT_EQ(record.result, GetParam().result);
  EXPECT_EQ(record.httpStatus, GetParam().status.httpStatus());
  EXPECT_EQ(record.error, GetParam().status.ok() ? "" : "text");
}

// Refused, Stopped and Elsewhere have results of their own; the other failures here, LocalIo and
// NoAnswer, both come out as "failed".
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerResult,
    ::testing::Values(
        ResultCase{"Ok", Status(), "sent"},
        ResultCase{"Answered", Status::answered("HTTP 500", Status::Code::Refused, 500), "refused"},
        ResultCase{"Stopped", Status::error("stopped", Status::Code::Stopped), "stopped"},
        ResultCase{"NotClaimed", Status::error("locked", Status::Code::Elsewhere), "left"},
        ResultCase{"LocalFailure", Status::error("disk", Status::Code::LocalIo), "failed"},
        ResultCase{"NoAnswer", Status::error("silent", Status::Code::NoAnswer), "failed"}),
    ParamName());

// Bytes are summed for successful files only: the uploads give 10 + 5 = 15, and the failed one
// adds to uploadFailed but not its 7 bytes.
TEST(LedgerRunRecord, CountsAndTimes) {
  Tally tally;
  tally.countFile(tally::Action::Upload, true, 10);
  tally.countFile(tally::Action::Upload, true, 5);
  tally.countFile(tally::Action::Upload, false, 7);
  tally.countFile(tally::Action::Download, true, 4);
  tally.countFile(tally::Action::Download, false, 0);
  tally.countFile(tally::Action::Download, false, 0);
  const RunSummary run{system_clock::time_point(milliseconds(1000)), "failed", tally};
  // The time passed in is written twice, as the record's "time" and as the run's "end"; only
  // "start" comes from the summary.
  EXPECT_EQ(formatRunRecord("r-2", system_clock::time_point(milliseconds(2500)), run),
            R"({"run":"r-2","time":"1970-01-01T00:00:02.500Z","action":"run","result":"failed",)"
            R"("start":"1970-01-01T00:00:01.000Z","end":"1970-01-01T00:00:02.500Z","sent":2,)"
            R"("sentBytes":15,"uploadFailed":1,"received":1,"receivedBytes":4,"downloadFailed":2})"
            "\n");
}

}  // namespace
