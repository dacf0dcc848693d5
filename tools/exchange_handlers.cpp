/*
 * Turns routed requests into reads and changes of the outgoing and incoming folders. Bodies move
 * in pieces: a fetch reads, encodes and sends one chunk per call, while an upload is decoded piece
 * by piece into a temporary file that takes its final name only once the whole record and its name
 * have passed. Fetch and delete join the given name to the folder unchecked, so callers must run
 * safeName first. Handlers may run on several threads at once, so the counters in Server are
 * atomic.
 */
#include "exchange_handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/escape.h"
#include "base/paths.h"
#include "files/files.h"
#include "formats/base64.h"
#include "formats/json_writer.h"
#include "upload_record.h"

namespace exchange_server {

namespace {

// Holds a body to a rate, like a slow link: shows how ferry behaves when a
// transfer takes a while.
struct Pace {
  uint64_t rate = 0;
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void after(size_t n) {
    if (rate == 0) return;
    bytes += n;
    // The deadline counts from the start, not from the last piece, so time spent on reading or
    // sending is not added on top. At a rate of 1000, 500 bytes in total may pass no sooner than
    // 500000 microseconds after the start.
    std::this_thread::sleep_until(started + std::chrono::microseconds(bytes * 1000000 / rate));
  }
};

void listFiles(const std::string& root, std::vector<std::string>* names) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = std::filesystem::relative(it->path(), root, ec).generic_string();
    // Only the last path component is tested for a dot, so a plain file inside a dotted folder is
    // still listed.
    if (!rel.empty() && baseName(rel)[0] != '.') names->push_back(rel);
  }
  std::sort(names->begin(), names->end());
}

// A hard link, so DIR must be on the storage's file system. Returns the
// copy's path, "" when none is kept, or nullopt when keeping it failed.
std::optional<std::string> keepCopy(Server& s, const std::string& temp, const std::string& name) {
  if (s.options.received.empty()) return "";
  // A fresh numbered folder for each copy lets the same name arrive twice without a clash.
  std::string folder = joinPath(
      s.options.received, std::to_string(::getpid()) + "-" + std::to_string(++s.receivedCount));
  std::string copy = joinPath(folder, name);
  if (::mkdir(folder.c_str(), 0755) != 0 || ::link(temp.c_str(), copy.c_str()) != 0) {
    return std::nullopt;
  }
  return copy;
}

}  // namespace

bool safeName(const std::string& name, bool allowFolders) {
  if (name.empty() || name[0] == '/') return false;
  for (unsigned char c : name) {
    if (escape::isC0OrDel(c)) return false;
    if (c == '/' && !allowFolders) return false;
  }
  std::string clean = cleanPath(name);
  // A name that cleanPath would alter is refused rather than corrected. A leading ".." can survive
  // cleaning, so it is tested separately.
  return clean == name && clean != "." && clean != ".." && clean.compare(0, 3, "../") != 0;
}

void handleList(Server& s, httplib::Response& res) {
  std::vector<std::string> names;
  listFiles(s.outgoing, &names);
  std::string body = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) body += ",";
    json::appendQuoted(body, names[i]);
  }
  body += "]";
  res.set_content(body, "application/json");
}

void handleTest(Server& s, httplib::Response& res) {
  // The run number goes into the text, so repeated requests rewrite the same three names with
  // different content.
  unsigned run = ++s.testRuns;
  for (int i = 1; i <= 3; ++i) {
    std::string text =
        "test file " + std::to_string(i) + " of request " + std::to_string(run) + "\n";
    Folder folder;
    if (!openFolder(s.outgoing, &folder).ok() ||
        !replaceWholeFile(folder, "test-" + std::to_string(i) + ".txt", text, 0644).ok()) {
      res.status = 500;
      return;
    }
  }
  res.set_content("", "text/plain");
}

void handleFetch(Server& s, const std::string& name, httplib::Response& res) {
  std::string path = joinPath(s.outgoing, name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Checking the open descriptor, not the path, ties the type and size to the very file that will
  // be read.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    return;
  }
  struct Stream {
    int fd = -1;
    uint64_t left = 0;
    bool started = false;
    bool finished = false;
    base64::Encoder encoder;
    std::vector<char> chunk = std::vector<char>(size_t{192} * 1024);
    Pace pace;
    // The provider's lambda shares ownership of the stream, so the descriptor closes when the last
    // holder goes, even if the transfer breaks off.
    ~Stream() { ::close(fd); }
  };
  auto stream = std::make_shared<Stream>();
  stream->fd = fd;
  stream->left = static_cast<uint64_t>(st.st_size);
  stream->pace.rate = s.options.rate;
  // The length is announced before any content is read, so it must match the output exactly: 5
  // bytes give 8 base64 characters, plus 2 for the quotes.
  uint64_t length = base64::encodedLength(static_cast<uint64_t>(st.st_size)) + 2;
  res.set_content_provider(
      static_cast<size_t>(length), "application/json",
      [stream](size_t, size_t, httplib::DataSink& sink) {
        std::string out;
        if (!stream->started) {
          out += '"';
          stream->started = true;
        }
        // Capping at what is left keeps a file that grows meanwhile from exceeding the announced
        // length.
        size_t want = static_cast<size_t>(std::min<uint64_t>(stream->left, stream->chunk.size()));
        ssize_t n = want > 0 ? ::read(stream->fd, stream->chunk.data(), want) : 0;
        if (n < 0 || (n == 0 && want > 0)) return false;  // the file shrank: cut the answer
        stream->left -= static_cast<uint64_t>(n);
        stream->encoder.update(reinterpret_cast<const unsigned char*>(stream->chunk.data()),
                               static_cast<size_t>(n), &out);
        // An empty file gets here on the first call, which then sends both quotes at once.
        if (stream->left == 0 && !stream->finished) {
          stream->encoder.finish(&out);
          out += '"';
          stream->finished = true;
        }
        stream->pace.after(out.size());
        return sink.write(out.data(), out.size());
      });
}

void handleDelete(Server& s, const std::string& name, httplib::Response& res) {
  std::string path = joinPath(s.outgoing, name);
  if (::unlink(path.c_str()) != 0) res.status = 404;
}

void handleUpload(Server& s, const httplib::ContentReader& reader, httplib::Response& res) {
  static std::atomic<unsigned long> counter{0};
  // Lying in incoming, the temporary file can be renamed to its target without crossing file
  // systems.
  std::string temp = joinPath(
      s.incoming, ".upload-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    res.status = 500;
    return;
  }
  UploadRecordReader record;
  Pace pace{s.options.rate};
  bool writeFailed = false;
  std::string content;
  bool received = reader([&](const char* data, size_t size) {
    pace.after(size);
    content.clear();
    if (!record.feed(std::string_view(data, size), &content).ok()) return false;
    if (!content.empty() &&
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      writeFailed = true;
      return false;
    }
    return true;
  });
  ::close(fd);
  // The name counts only after finish has accepted the record, and it may not contain a slash.
  if (received && !writeFailed && record.finish().ok() && safeName(record.name(), false)) {
    std::string target = joinPath(s.incoming, record.name());
    // The link comes before the rename, which takes the temporary name away. If the rename fails,
    // the copy is removed again, so an upload that was refused leaves no copy.
    std::optional<std::string> copy = keepCopy(s, temp, record.name());
    if (copy && ::rename(temp.c_str(), target.c_str()) == 0) {
      // The file is already in place during this delay, so a client that stops waiting has still
      // delivered it.
      std::this_thread::sleep_for(std::chrono::milliseconds(s.options.uploadDelayMs));
      return;
    }
    if (copy && !copy->empty()) ::unlink(copy->c_str());
  }
  ::unlink(temp.c_str());
  res.status = writeFailed ? 500 : 400;
}

}  // namespace exchange_server
