#include "cli/status_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/paths.h"
#include "base/version.h"
#include "cli/metric_labels.h"
#include "files/files.h"

namespace {

const char* const kOutcomes[] = {"ok", "failed", "stopped"};
const char* const kActions[] = {"upload", "download"};
const char* const kResults[] = {"ok", "failed"};

// Room for every digit of any finite double, so that a large value carried
// over is written whole and not cut to another number.
constexpr size_t kNumberRoom = 320;

std::string seconds(double value) {
  char buf[kNumberRoom];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

std::string count(double value) {
  char buf[kNumberRoom];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

// What ferry writes for a value: digits, and for seconds a point and more
// digits. Anything else (hexadecimal, an exponent, a sign, inf) was written
// by someone else and is not carried over.
bool isPlainDecimal(std::string_view value) {
  const size_t point = value.find('.');
  const std::string_view whole = value.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view("0") : value.substr(point + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && digits(fraction);
}

// A status file's samples, "name{other labels}" to value.
using Samples = std::map<std::string, double>;

// The previous file's samples of this folder, "name{other labels}" to
// value: those with its label as written now, or whole as ferry wrote it
// before long labels were cut. Only the samples ferry itself writes are
// looked up; anything unreadable counts as absent.
Samples readSamples(std::string_view text, const std::string& folder, const std::string& uncut) {
  Samples samples;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    const char* value = line.c_str() + space + 1;
    if (!isPlainDecimal(value)) continue;
    const double v = std::strtod(value, nullptr);
    SplitKey key;
    if (!std::isfinite(v) || !splitLabel(line.substr(0, space), "folder", &key)) continue;
    if (!key.found || key.value == folder || key.value == uncut) samples[key.rest] = v;
  }
  return samples;
}

struct Text {
  std::string folder;  // the label's value, escaped
  std::string out;
  void family(const std::string& name, const char* type, const char* help) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // key without the folder, as the carried samples are looked up.
  void sample(const std::string& key, const std::string& value) {
    out += withLabel(key, "folder", folder) + " " + value + "\n";
  }
};

std::string fileKey(const char* name, int action, int result) {
  return std::string(name) + "{action=\"" + kActions[action] + "\",result=\"" + kResults[result] +
         "\"}";
}

tally::Count counted(const RunRecord& run, int action, int result) {
  return run.transfers.counted(static_cast<tally::Action>(action), result == 0);
}

// The previous file's value of key, 0 where it had none.
double carried(const Samples& before, const std::string& key) {
  auto it = before.find(key);
  return it == before.end() ? 0.0 : it->second;
}

// The version, and when the run started and ended, and how.
void writeRunTimes(const RunRecord& run, Text* t) {
  t->family("ferry_build_info", "gauge", "The version of ferry that wrote this file; always 1.");
  t->sample("ferry_build_info{version=\"" + labelValue(FERRY_VERSION) + "\"}", "1");
  t->family("ferry_run_start_time_seconds", "gauge",
            "When the last run started, in seconds since the epoch.");
  t->sample("ferry_run_start_time_seconds", seconds(run.startSeconds));
  t->family("ferry_run_end_time_seconds", "gauge",
            "When the last run ended, in seconds since the epoch.");
  t->sample("ferry_run_end_time_seconds", seconds(run.endSeconds));
  t->family(
      "ferry_run_outcome", "gauge",
      "The last run's outcome: 1 for the one it had (ok, failed, stopped), 0 for the others.");
  for (int i = 0; i < 3; ++i) {
    t->sample(std::string("ferry_run_outcome{outcome=\"") + kOutcomes[i] + "\"}",
              i == static_cast<int>(run.outcome) ? "1" : "0");
  }
}

// A failed or stopped run keeps the time of the last good one. A time
// after this run's start was never a success: carried over, it would
// silence a staleness alert for good.
void writeLastSuccess(const RunRecord& run, const Samples& before, Text* t) {
  const std::string lastSuccess = "ferry_last_success_time_seconds";
  std::optional<double> success;
  if (run.outcome == Outcome::Ok) {
    success = run.endSeconds;
  } else if (auto it = before.find(lastSuccess);
             it != before.end() && it->second > 0 && it->second <= run.startSeconds) {
    success = it->second;
  }
  if (!success) return;
  t->family(lastSuccess, "gauge",
            "When the last run without an error ended, in seconds since the epoch.");
  t->sample(lastSuccess, seconds(*success));
}

// What this run handled, by action and result.
void writeRunFiles(const RunRecord& run, Text* t) {
  t->family("ferry_run_files", "gauge", "Files the last run handled, by action and result.");
  for (int a = 0; a < 2; ++a) {
    for (int r = 0; r < 2; ++r)
      t->sample(fileKey("ferry_run_files", a, r), count(counted(run, a, r).files));
  }
  t->family("ferry_run_file_bytes", "gauge",
            "Content bytes of the files the last run handled, by action and result.");
  for (int a = 0; a < 2; ++a) {
    for (int r = 0; r < 2; ++r) {
      t->sample(fileKey("ferry_run_file_bytes", a, r), count(counted(run, a, r).bytes));
    }
  }
}

// The counters: the previous file's, with this run added.
void writeTotals(const RunRecord& run, const Samples& before, Text* t) {
  t->family("ferry_runs_total", "counter", "Runs that took the lock, by outcome.");
  for (int i = 0; i < 3; ++i) {
    const std::string key = std::string("ferry_runs_total{outcome=\"") + kOutcomes[i] + "\"}";
    t->sample(key, count(carried(before, key) + (i == static_cast<int>(run.outcome) ? 1 : 0)));
  }
  t->family("ferry_files_total", "counter", "Files handled, by action and result.");
  for (int a = 0; a < 2; ++a) {
    for (int r = 0; r < 2; ++r) {
      const std::string key = fileKey("ferry_files_total", a, r);
      t->sample(key, count(carried(before, key) + static_cast<double>(counted(run, a, r).files)));
    }
  }
  t->family("ferry_file_bytes_total", "counter",
            "Content bytes of the files handled, by action and result.");
  for (int a = 0; a < 2; ++a) {
    for (int r = 0; r < 2; ++r) {
      const std::string key = fileKey("ferry_file_bytes_total", a, r);
      t->sample(key, count(carried(before, key) + static_cast<double>(counted(run, a, r).bytes)));
    }
  }
}

// What the run left in the outbox, where it could look.
void writeOutbox(const RunRecord& run, const OutboxState& outbox, Text* t) {
  t->family("ferry_outbox_files", "gauge", "Files left in the outbox when the last run ended.");
  t->sample("ferry_outbox_files", count(static_cast<double>(outbox.files)));
  // A clock set back must not make the age negative.
  const double age =
      outbox.files == 0 ? 0 : std::max(0.0, run.endSeconds - outbox.oldestBirthSeconds);
  t->family("ferry_outbox_oldest_file_age_seconds", "gauge",
            "How long the oldest file waiting in the outbox had waited when the last run "
            "ended; 0 when none waits.");
  t->sample("ferry_outbox_oldest_file_age_seconds", seconds(age));
}

// Apart from the other files waiting: those the run held back for their
// writer, which a writer that never finishes keeps there.
void writeHeldBack(const RunRecord& run, Text* t) {
  t->family("ferry_outbox_held_back_files", "gauge",
            "Outbox files the last run held back for their writer (open for writing, or "
            "changed within --min-age); they wait for a later run.");
  t->sample("ferry_outbox_held_back_files", count(static_cast<double>(run.transfers.heldBack())));
}

}  // namespace

const char* outcomeName(Outcome outcome) { return kOutcomes[static_cast<int>(outcome)]; }

double epochSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string formatStatus(const RunRecord& run, std::string_view previous) {
  Text t;
  t.folder = folderLabel(run.folder);
  const Samples before = readSamples(previous, t.folder, labelValue(run.folder));
  // A label would make every run a new series; a comment ties the file to
  // the run's other records all the same.
  if (!run.runId.empty()) t.out += "# ferry run " + run.runId + "\n";
  writeRunTimes(run, &t);
  writeLastSuccess(run, before, &t);
  writeRunFiles(run, &t);
  writeTotals(run, before, &t);
  if (run.outbox) writeOutbox(run, *run.outbox, &t);
  writeHeldBack(run, &t);
  return t.out;
}

Status readPreviousStatus(const std::string& path, std::string* text) {
  text->clear();
  UniqueFd fd = openForReadingNoWait(path);
  if (!fd.isOpen()) {
    if (errno == ENOENT) return Status();  // the first run
    return systemError("read the previous status file", path, errno);
  }
  // One byte past the cap tells a file that is too large.
  text->resize(kMaxPreviousStatus + 1);
  const ssize_t n = readUpTo(fd.get(), text->data(), text->size());
  if (n < 0) {
    const int err = errno;
    text->clear();
    return systemError("read the previous status file", path, err);
  }
  text->resize(static_cast<size_t>(n));
  if (text->size() > kMaxPreviousStatus) {
    text->clear();
    return Status::error("the previous status file " + path + " is larger than " +
                         std::to_string(kMaxPreviousStatus) + " bytes, more than ferry writes");
  }
  return Status();
}

namespace {

// A status file is there for a reader running as another user (the
// exporter), so a new one is 0644 whatever the umask: a service's
// UMask=0077 would leave it readable by ferry alone. An existing file keeps
// the permissions its owner gave it, as every replacement does.
Status replaceStatusText(const std::string& path, std::string_view text) {
  constexpr mode_t kNewStatusFileMode = 0644;
  Folder folder;
  if (Status st = openFolder(dirName(path), &folder); !st.ok()) return st;
  FileReplacement file;
  if (Status st = file.beginReplace(folder, baseName(path), kNewStatusFileMode); !st.ok()) {
    return st;
  }
  if (Status st = setFileMode(file.fd(), path, kNewStatusFileMode); !st.ok()) return st;
  if (Status st = file.write(text.data(), text.size()); !st.ok()) return st;
  return file.commit();
}

}  // namespace

Status writeStatusFile(const std::string& path, const RunRecord& run, std::string* warning) {
  // Only a regular file is read and replaced: a pipe would be read for
  // ever, and a device (/dev/null) replaced for the whole machine.
  if (isOtherThanRegularFile(path)) {
    return Status::error(path + ": not a regular file");
  }
  std::string previous;
  if (Status read = readPreviousStatus(path, &previous); !read.ok()) {
    previous.clear();
    if (warning != nullptr) *warning = read.message() + "; its counters start again from zero";
  }
  return replaceStatusText(path, formatStatus(run, previous));
}

std::optional<OutboxState> readOutboxState(const std::string& outbox) {
  Folder folder;
  if (outbox.empty() || !openFolder(outbox, &folder).ok()) return std::nullopt;
  std::vector<FolderEntry> entries;
  if (!listFolder(folder, &entries).ok()) return std::nullopt;
  OutboxState state;
  for (const FolderEntry& entry : entries) {
    if (entry.isFolder) continue;
    // A file sent meanwhile no longer waits.
    double born = 0;
    if (!birthTimeOf(folder.fd(), entry.name, &born)) continue;
    ++state.files;
    if (state.files == 1 || born < state.oldestBirthSeconds) state.oldestBirthSeconds = born;
  }
  return state;
}
