/*
 * Keeps an append-only record of runs, one JSON object a line. After open(), add() writes a record
 * per file and endRun() closes with the run's totals; both go through append(), which remembers
 * the first write failure in broken_ for sync() to return. Failed and refused downloads are
 * recorded one by one up to a bound, then only counted, and endRun() sums those up in one record
 * ahead of the run's own.
 */
#include "run/ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/escape.h"
#include "base/utf8.h"
#include "files/file_system.h"
#include "files/record_file.h"
#include "formats/json_writer.h"
#include "text/shown_name.h"

namespace {

// text whole up to limit bytes, otherwise cut at a character's start and
// followed by its length, as shownName cuts a name.
std::string cutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(text.substr(0, utf8::characterStart(text, limit)));
  // The number is the length of the whole text, and this ending comes on top of limit.
  out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

// Starts with a comma, so a member must already stand before it. The key goes in unescaped and has
// to be plain text; the value is made one line first, as a record is one line.
void appendText(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  json::appendQuoted(out, escape::oneLine(value));
}

void appendNumber(std::string& out, std::string_view key, uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

// Leaves the object open for the caller to add members and close with "}\n". runId is put in
// unescaped, so it must hold nothing that JSON would need escaped.
std::string recordHead(const std::string& runId, std::chrono::system_clock::time_point at,
                       std::string_view action, std::string_view result) {
  std::string out = "{\"run\":\"" + runId + "\"";
  appendText(out, "time", formatTime(at));
  appendText(out, "action", action);
  appendText(out, "result", result);
  return out;
}

}  // namespace

// Maps the status to the result word; okResult is used on success alone, and error is then
// dropped. Codes without a word of their own count as "failed".
FileRecord recordOf(std::string_view action, std::string name, const Status& st,
                    std::string_view okResult, std::string error) {
  FileRecord record;
  record.action = action;
  record.name = std::move(name);
  record.httpStatus = st.httpStatus();
  if (st.ok()) {
    record.result = okResult;
    return record;
  }
  switch (st.code()) {
    case Status::Code::Stopped:
      record.result = "stopped";
      break;
    case Status::Code::Refused:
      record.result = "refused";
      break;
    case Status::Code::Elsewhere:
      record.result = "left";
      break;
    default:
      record.result = "failed";
      break;
  }
  record.error = std::move(error);
  return record;
}

std::string formatTime(std::chrono::system_clock::time_point t) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto sinceEpoch = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // The remainder is brought into 0..999 for times before 1970 too: -1 ms gives 999, and the
  // seconds become (-1 - 999) / 1000 = -1, which is 23:59:59.999 of the day before.
  const auto millis = static_cast<int>(((sinceEpoch % 1000) + 1000) % 1000);
  const time_t seconds = static_cast<time_t>((sinceEpoch - millis) / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[80];  // room for any year the type holds
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string formatFileRecord(const std::string& runId, std::chrono::system_clock::time_point at,
                             const FileRecord& record) {
  std::string out = recordHead(runId, at, record.action, record.result);
  // The larger of the two, so a name that was already cut can carry its full length in nameBytes,
  // while a caller that leaves that at 0 gets the length of name.
  const uint64_t nameBytes = std::max<uint64_t>(record.nameBytes, record.name.size());
  if (!record.name.empty()) appendText(out, "name", shownName(record.name, nameBytes));
  if (nameBytes > kShownNameBytes) appendNumber(out, "nameBytes", nameBytes);
  // Tests whether a size is known, not whether it is zero: an empty file is recorded with 0 bytes.
  if (record.bytes) appendNumber(out, "bytes", *record.bytes);
  if (!record.sha256.empty()) appendText(out, "sha256", record.sha256);
  if (!record.path.empty()) appendText(out, "path", shownName(record.path));
  if (record.httpStatus > 0) {
    appendNumber(out, "httpStatus", static_cast<uint64_t>(record.httpStatus));
  }
  if (!record.error.empty()) appendText(out, "error", cutText(record.error, kRecordedErrorBytes));
  out += "}\n";
  return out;
}

// The action is fixed because onlyCounted() holds back downloads alone.
std::string formatUnrecordedRecord(const std::string& runId,
                                   std::chrono::system_clock::time_point at, uint64_t files,
                                   std::string_view error) {
  std::string out = recordHead(runId, at, "download", "unrecorded");
  appendNumber(out, "files", files);
  if (!error.empty()) appendText(out, "error", cutText(error, kRecordedErrorBytes));
  out += "}\n";
  return out;
}

std::string formatRunRecord(const std::string& runId, std::chrono::system_clock::time_point at,
                            const RunSummary& run) {
  std::string out = recordHead(runId, at, "run", run.outcome);
  appendText(out, "start", formatTime(run.start));
  appendText(out, "end", formatTime(at));
  const tally::Count sent = run.counts.counted(tally::Action::Upload, true);
  const tally::Count received = run.counts.counted(tally::Action::Download, true);
  appendNumber(out, "sent", sent.files);
  appendNumber(out, "sentBytes", sent.bytes);
  appendNumber(out, "uploadFailed", run.counts.counted(tally::Action::Upload, false).files);
  appendNumber(out, "received", received.files);
  appendNumber(out, "receivedBytes", received.bytes);
  appendNumber(out, "downloadFailed", run.counts.counted(tally::Action::Download, false).files);
  out += "}\n";
  return out;
}

// Has to succeed before anything is appended. The run's start time is taken here, for the record
// endRun() writes.
Status Ledger::open(const std::string& path, std::string runId) {
  path_ = path;
  runId_ = std::move(runId);
  start_ = clock_.wallNow();
  if (Status st = openRegularForAppend(path, 0644, &fd_, &folder_); !st.ok()) return st;
  return endWithLineFeed();
}

// A last record that was cut short has no line feed, and the next one would run on in the same
// line; adding the line feed confines the damage to that line.
Status Ledger::endWithLineFeed() {
  off_t size = 0;
  if (Status st = fileSizeOf(fd_.get(), path_, &size); !st.ok()) return st;
  if (size == 0) return Status();
  char last = 0;
  const ssize_t n = readAt(fd_.get(), &last, 1, size - 1);
  // Opened for writing alone, the ledger cannot be read: its end is then
  // left as it is.
  if (n < 0 && errno == EBADF) return Status();
  if (n < 0) return systemError("read", path_, errno);
  // Nothing read means that the file became shorter after its size was taken.
  if (n == 0 || last == '\n') return Status();
  return append("\n");
}

// Also does the counting, so it must be called exactly once per record. The failure that brings
// failures_ to kRecordedFailures is still written; the one after it is the first to be held back.
bool Ledger::onlyCounted(const FileRecord& record) {
  if (record.action != "download" || (record.result != "failed" && record.result != "refused")) {
    return false;
  }
  if (++failures_ <= kRecordedFailures) return false;
  unrecorded_.add(cutText(record.error, kRecordedErrorBytes));
  return true;
}

Status Ledger::append(const std::string& line) {
  // One write per record: with O_APPEND a reader, or another run's ledger
  // in the same file, never sees two records interleaved.
  const ssize_t n = writeSome(fd_.get(), line.data(), line.size());
  Status st;
  if (n < 0) {
    st = systemError("write", path_, errno);
  } else if (static_cast<size_t>(n) < line.size()) {
    st = localIoError("write " + path_ + ": a record was cut short (disk full?)");
  }
  // Reports the first failure only, so that a full disk does not give an error for every file.
  // Later records are still tried, and their failures return success here; sync() is where the
  // ledger still shows as broken.
  if (st.ok() || !broken_.ok()) return Status();
  broken_ = st;
  return st;
}

Status Ledger::add(const FileRecord& record) {
  if (onlyCounted(record)) return Status();
  return append(formatFileRecord(runId_, clock_.wallNow(), record));
}

Status Ledger::endRun(std::string_view outcome, const Tally& counts) {
  if (failures_ > kRecordedFailures) {
    // The difference is the number held back: three failures past the bound give "files":3, with
    // the error text most of them shared.
    Status st = append(formatUnrecordedRecord(
        runId_, clock_.wallNow(), failures_ - kRecordedFailures, unrecorded_.commonest()));
    if (!st.ok()) return st;
  }
  return append(formatRunRecord(runId_, clock_.wallNow(), RunSummary{start_, outcome, counts}));
}

// A failed write is returned again at each call, before any flushing, since records are then known
// to be missing.
Status Ledger::sync() {
  if (!broken_.ok()) return broken_;
  if (flushData(fd_.get()) < 0) return systemError("fdatasync", path_, errno);
  // Flushing the file's data does not make its name in the folder durable. The folder is synced
  // once for that, and tried again at the next call if it failed.
  if (nameSynced_) return Status();
  if (Status st = folder_.sync(); !st.ok()) return st;
  nameSynced_ = true;
  return Status();
}
