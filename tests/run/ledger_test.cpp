// The ledger as an auditor reads it: one line of JSON a record, times in
// UTC to the millisecond, names and errors escaped and cut as the log shows
// them, each outcome's result word, the run's own record with its counts,
// and a file that stays bounded when a download fails by the thousand and
// readable after a cut record an earlier run left.
#include "run/ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "formats/json.h"
#include "param_name.h"
#include "workspace.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(LedgerTime, Rfc3339InUtcWithMilliseconds) {
  EXPECT_EQ(formatTime(system_clock::time_point()), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatTime(system_clock::time_point(milliseconds(1781498910123))),
            "2026-06-15T04:48:30.123Z");
  // Before the epoch the milliseconds still count up within the second.
  EXPECT_EQ(formatTime(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

struct RecordCase {
  const char* name;
  FileRecord record;
  std::string line;  // after the run id, time and action
};

class LedgerRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(LedgerRecord, OneLineOfJson) {
  const system_clock::time_point at(milliseconds(1781498910123));
  const std::string head = R"({"run":"r-1","time":"2026-06-15T04:48:30.123Z",)";
  EXPECT_EQ(formatFileRecord("r-1", at, GetParam().record), head + GetParam().line + "\n");
}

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
        RecordCase{
            "NameEscapedAsInTheLog",
            {"download", "a\nb\xff<&>", "failed", std::nullopt, "", "", 0, "bad\x1b[2J"},
            R"("action":"download","result":"failed","name":"a\\x0ab\\xff\u003c\u0026\u003e",)"
            R"("error":"bad\\x1b[2J"})"},
        // A name and a path past the log's cap are cut as the log shows
        // them, the name's whole length kept; so is a long error text.
        RecordCase{
            "LongNameCut",
            {"download", std::string(300, 'n'), "received", 1, "",
             joined({"inbox/", std::string(300, 'n')}), 0, ""},
            joined({R"j("action":"download","result":"received","name":")j", std::string(200, 'n'),
                    R"j(... (300 bytes)","nameBytes":300,"bytes":1,)j", R"j("path":"inbox/)j",
                    std::string(194, 'n'), R"j(... (306 bytes)"})j"})},
        RecordCase{
            "HeadOfALongerName",
            {"download", std::string(200, 'h'), "failed", std::nullopt, "", "", 0, "x", 9000},
            joined({R"j("action":"download","result":"failed","name":")j", std::string(200, 'h'),
                    R"j(... (9000 bytes)","nameBytes":9000,"error":"x"})j"})},
        RecordCase{"LongErrorCut",
                   {"upload", "e", "failed", std::nullopt, "", "", 0, std::string(600, 'e')},
                   joined({R"j("action":"upload","result":"failed","name":"e","error":")j",
                           std::string(512, 'e'), R"j(... (600 bytes)"})j"})},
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
  const FileRecord record = recordOf("upload", "a", GetParam().status, "sent", "text");
  EXPECT_EQ(record.result, GetParam().result);
  EXPECT_EQ(record.httpStatus, GetParam().status.httpStatus());
  EXPECT_EQ(record.error, GetParam().status.ok() ? "" : "text");
}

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

TEST(LedgerRunRecord, CountsAndTimes) {
  Tally tally;
  tally.countFile(tally::Action::Upload, true, 10);
  tally.countFile(tally::Action::Upload, true, 5);
  tally.countFile(tally::Action::Upload, false, 7);
  tally.countFile(tally::Action::Download, true, 4);
  tally.countFile(tally::Action::Download, false, 0);
  tally.countFile(tally::Action::Download, false, 0);
  const RunSummary run{system_clock::time_point(milliseconds(1000)), "failed", tally};
  EXPECT_EQ(formatRunRecord("r-2", system_clock::time_point(milliseconds(2500)), run),
            R"({"run":"r-2","time":"1970-01-01T00:00:02.500Z","action":"run","result":"failed",)"
            R"("start":"1970-01-01T00:00:01.000Z","end":"1970-01-01T00:00:02.500Z","sent":2,)"
            R"("sentBytes":15,"uploadFailed":1,"received":1,"receivedBytes":4,"downloadFailed":2})"
            "\n");
}

// A download's failures past the first kRecordedFailures are only counted,
// and one record before the run's gives their number and the commonest
// error; an upload's, a received file's and an uncommitted one's each keep
// their own record. A ledger that ends in a cut record goes on after a line
// feed.
TEST(LedgerFile, DownloadFailuresBoundedAndACutRecordEnded) {
  TempDir dir;
  const std::string path = dir / "ledger.jsonl";
  writeFile(path, R"({"run":"old","cut)");
  const Clock clock;
  Ledger ledger(clock);
  ASSERT_TRUE(ledger.open(path, "r-3").ok());
  const size_t failures = kRecordedFailures + 50;
  for (size_t i = 0; i < failures; ++i) {
    const char* error = i % 3 == 0 ? "HTTP 500" : "HTTP 404";
    ASSERT_TRUE(ledger
                    .add({"download", joined({"f", std::to_string(i)}),
                          i % 2 ? "failed" : "refused", std::nullopt, "", "", 0, error})
                    .ok());
    ASSERT_TRUE(ledger
                    .add({"upload", joined({"u", std::to_string(i)}), "failed", std::nullopt, "",
                          "", 0, "no"})
                    .ok());
  }
  ASSERT_TRUE(ledger.add({"download", "got", "received", 1, "ab", "inbox/got", 0, ""}).ok());
  ASSERT_TRUE(
      ledger.add({"download", "got", "uncommitted", std::nullopt, "", "inbox/got", 500, "HTTP 500"})
          .ok());
  ASSERT_TRUE(ledger.endRun("failed", Tally()).ok());
  ASSERT_TRUE(ledger.sync().ok());

  const std::string text = readFile(path);
  ASSERT_EQ(text.rfind("{\"run\":\"old\",\"cut\n{", 0), 0u) << text.substr(0, 80);
  size_t downloads = 0;
  size_t uploads = 0;
  std::vector<json::Value> records;
  size_t start = text.find('\n') + 1;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    json::Value value;
    ASSERT_TRUE(json::parse(text.substr(start, end - start), &value).ok())
        << text.substr(start, end - start);
    std::map<std::string, std::string> r;
    for (const json::Member& m : value.members) r[m.key] = m.value.text;
    if (r["action"] == "upload") ++uploads;
    if (r["action"] == "download" && (r["result"] == "failed" || r["result"] == "refused"))
      ++downloads;
    records.push_back(value);
    start = end + 1;
  }
  EXPECT_EQ(downloads, kRecordedFailures);
  EXPECT_EQ(uploads, failures);
  ASSERT_GE(records.size(), 3u);
  auto member = [](const json::Value& v, const std::string& key) {
    for (const json::Member& m : v.members) {
      if (m.key == key) return m.value.text;
    }
    return std::string();
  };
  const json::Value& counted = records[records.size() - 2];
  EXPECT_EQ(member(counted, "result"), "unrecorded");
  EXPECT_EQ(member(counted, "files"), "50");
  EXPECT_EQ(member(counted, "error"), "HTTP 404");
  EXPECT_EQ(member(records[records.size() - 3], "result"), "uncommitted");
  EXPECT_EQ(member(records.back(), "action"), "run");
}

}  // namespace
