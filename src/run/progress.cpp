#include "run/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "base/escape.h"
#include "base/utf8.h"

namespace progress {

namespace {

// Transfers shorter than this show nothing: a line that flashes is noise.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// The rate is that of the last few seconds, so that a transfer that slows
// down or stalls shows it soon.
constexpr auto kRateWindow = std::chrono::seconds(5);
constexpr auto kSampleEvery = std::chrono::milliseconds(100);

// Length of the well-formed UTF-8 character at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
  int n = utf8::check(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The name as pieces the terminal shows, with the columns each takes. A
// character beyond ASCII counts two columns: wide ones do, and counting too
// many only shortens the name a little.
struct Piece {
  std::string text;
  size_t columns = 0;
};

std::vector<Piece> printable(std::string_view name) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    std::string text;
    if (c >= 0x20 && c < 0x7f) {
      pieces.push_back({std::string(1, name[i]), 1});
      ++i;
    } else if (size_t took = escape::appendControl(text, name, i); took > 0) {
      // Controls as the log writes them.
      pieces.push_back({text, text.size()});
      i += took;
    } else if (size_t n = c >= 0x80 ? utf8Length(name, i) : 0; n > 0) {
      pieces.push_back({std::string(name.substr(i, n)), 2});
      i += n;
    } else {
      // A byte that is no UTF-8: the terminal would show it as it pleases.
      escape::appendByteEscape(text, c);
      pieces.push_back({text, text.size()});
      ++i;
    }
  }
  return pieces;
}

// The name in at most room columns: its end, where names differ most, after
// "..." when it does not fit whole.
std::string fitName(std::string_view name, size_t room) {
  std::vector<Piece> pieces = printable(name);
  size_t columns = 0;
  for (const Piece& p : pieces) columns += p.columns;
  std::string out;
  if (columns <= room) {
    for (const Piece& p : pieces) out += p.text;
    return out;
  }
  if (room < 4) return "";
  size_t used = 3;
  size_t first = pieces.size();
  while (first > 0 && used + pieces[first - 1].columns <= room) used += pieces[--first].columns;
  out = "...";
  for (size_t k = first; k < pieces.size(); ++k) out += pieces[k].text;
  return out;
}

size_t columnsOf(std::string_view text) {
  size_t columns = 0;
  for (unsigned char c : text) {
    if (c < 0x80)
      ++columns;
    else if (c >= 0xc0)
      columns += 2;  // a lead byte; continuation bytes add nothing
  }
  return columns;
}

std::string formatSize(double bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    return buf;
  }
  size_t unit = 0;
  bytes /= 1024;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
  return buf;
}

std::string formatDuration(double seconds) {
  // A nearly stalled transfer would otherwise say millions of hours.
  auto total = static_cast<uint64_t>(std::llround(std::min(seconds, 999.0 * 3600)));
  char buf[32];
  if (total < 3600) {
    std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(total / 60),
                  static_cast<unsigned>(total % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02u:%02u", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned>(total / 60 % 60), static_cast<unsigned>(total % 60));
  }
  return buf;
}

}  // namespace

std::string formatLine(const View& view, size_t width) {
  std::string tail = formatSize(static_cast<double>(view.done));
  if (view.total > 0) {
    tail += " of ";
    tail += formatSize(static_cast<double>(view.total));
  }
  if (view.bytesPerSecond > 0) {
    tail += "  ";
    tail += formatSize(view.bytesPerSecond);
    tail += "/s";
  } else {
    tail += "  stalled";
  }
  if (view.total > view.done && view.bytesPerSecond > 0) {
    tail += "  ";
    tail += formatDuration(static_cast<double>(view.total - view.done) / view.bytesPerSecond);
    tail += " left";
  }
  const size_t limit = width > 0 ? width - 1 : 0;
  std::string name = tail.size() + 2 < limit ? fitName(view.name, limit - tail.size() - 2) : "";
  std::string line = name.empty() ? tail : name + "  " + tail;
  if (columnsOf(line) > limit) line = tail.substr(0, limit);
  return line;
}

}  // namespace progress

void ProgressLine::begin(std::string_view name) {
  console_.eraseStatus();
  active_ = console_.errorsIsTerminal();
  name_ = std::string(name);
  started_ = clock_.now();
  samples_.clear();
}

void ProgressLine::end() {
  console_.eraseStatus();
  active_ = false;
  samples_.clear();
}

void ProgressLine::update(uint64_t done, uint64_t total) {
  if (!active_) return;
  const TimePoint now = clock_.now();
  // A redirect that keeps the body sends it again from the start.
  if (!samples_.empty() && done < samples_.back().done) samples_.clear();
  if (samples_.empty() || now - samples_.back().at >= progress::kSampleEvery) {
    samples_.push_back({now, done});
    while (samples_.size() > 2 && now - samples_[1].at >= progress::kRateWindow) {
      samples_.pop_front();
    }
  }
  if (now - started_ < progress::kQuietStart) return;
  if (console_.statusShown() && now - lastDraw_ < progress::kRedrawEvery) return;
  lastDraw_ = now;

  const std::string line =
      progress::formatLine({name_, done, total, currentRate()}, console_.errorsWidth());
  console_.showStatus(line, progress::columnsOf(line));
}

// Bytes per second over the samples of the last few seconds.
double ProgressLine::currentRate() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  if (seconds <= 0 || last.done < first.done) return 0;
  return static_cast<double>(last.done - first.done) / seconds;
}
