// exchange-server: the bundled exchange server that ferry talks to in the
// demo, the end-to-end tests and the benchmark. It keeps the files waiting
// for the client under STORAGE/outgoing and the uploads it received under
// STORAGE/incoming, and streams bodies both ways. With --received DIR it
// also keeps every accepted upload as DIR/N/NAME, so that a name delivered
// twice shows as two copies; --upload-delay MS holds back the answer to an
// upload it stored, as a slow server would.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "escape.h"
#include "files.h"
#include "json_writer.h"
#include "paths.h"
#include "upload_record.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string keyFile;
  std::string storage = "exchange-storage";
  std::string base = "/files";
  std::string cert;
  std::string certKey;
  std::string received;
  int uploadDelayMs = 0;
  uint64_t rate = 0;  // bytes per second of each body, both ways; 0: no limit
};

struct Server {
  Options options;
  std::string expectedAuth;
  std::string outgoing;
  std::string incoming;
  std::mutex logMutex;
  std::atomic<unsigned> testRuns{0};
  std::atomic<unsigned long> receivedCount{0};
};

void usage() {
  std::fprintf(stderr,
               "usage: exchange-server --key-file FILE [--storage DIR] [--port N] [--host ADDR]\n"
               "                       [--base /files] [--cert CERT --cert-key KEY]\n"
               "                       [--received DIR] [--upload-delay MS]\n"
               "                       [--rate BYTES_PER_SECOND]\n");
}

bool parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--host")
      o->host = v;
    else if (a == "--port")
      o->port = std::atoi(v.c_str());
    else if (a == "--key-file")
      o->keyFile = v;
    else if (a == "--storage")
      o->storage = v;
    else if (a == "--base")
      o->base = v;
    else if (a == "--cert")
      o->cert = v;
    else if (a == "--cert-key")
      o->certKey = v;
    else if (a == "--received")
      o->received = v;
    else if (a == "--upload-delay")
      o->uploadDelayMs = std::atoi(v.c_str());
    else if (a == "--rate")
      o->rate = std::strtoull(v.c_str(), nullptr, 10);
    else
      return false;
  }
  return !o->keyFile.empty();
}

// Holds a body to a rate, like a slow link: shows how ferry behaves when a
// transfer takes a while.
struct Pace {
  uint64_t rate = 0;
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void after(size_t n) {
    if (rate == 0) return;
    bytes += n;
    std::this_thread::sleep_until(started + std::chrono::microseconds(bytes * 1000000 / rate));
  }
};

// Compares without an early exit, so the time taken says nothing about how
// much of a guessed key was right.
bool sameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::string& other = a.size() == b.size() ? b : a;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ other[i]);
  return diff == 0;
}

// A client's file name: a relative path that stays inside the storage.
bool safeName(const std::string& name, bool allowFolders) {
  if (name.empty() || name[0] == '/') return false;
  for (unsigned char c : name) {
    if (escape::isC0OrDel(c)) return false;
    if (c == '/' && !allowFolders) return false;
  }
  std::string clean = cleanPath(name);
  return clean == name && clean != "." && clean != ".." && clean.compare(0, 3, "../") != 0;
}

void listFiles(const std::string& root, std::vector<std::string>* names) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = std::filesystem::relative(it->path(), root, ec).generic_string();
    if (!rel.empty() && baseName(rel)[0] != '.') names->push_back(rel);
  }
  std::sort(names->begin(), names->end());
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
  unsigned run = ++s.testRuns;
  for (int i = 1; i <= 3; ++i) {
    std::string text =
        "test file " + std::to_string(i) + " of request " + std::to_string(run) + "\n";
    Folder folder;
    FileTransaction file;
    if (!openFolder(s.outgoing, &folder).ok() ||
        !file.beginReplace(folder, "test-" + std::to_string(i) + ".txt", 0644).ok() ||
        !file.write(text.data(), text.size()).ok() || !file.commit().ok()) {
      res.status = 500;
      return;
    }
  }
  res.set_content("", "text/plain");
}

// The fetch answer, one JSON text of base64, produced as the client reads.
void handleFetch(Server& s, const std::string& name, httplib::Response& res) {
  std::string path = joinPath(s.outgoing, name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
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
    ~Stream() { ::close(fd); }
  };
  auto stream = std::make_shared<Stream>();
  stream->fd = fd;
  stream->left = static_cast<uint64_t>(st.st_size);
  stream->pace.rate = s.options.rate;
  uint64_t length = base64::encodedLength(static_cast<uint64_t>(st.st_size)) + 2;
  res.set_content_provider(
      static_cast<size_t>(length), "application/json",
      [stream](size_t, size_t, httplib::DataSink& sink) {
        std::string out;
        if (!stream->started) {
          out += '"';
          stream->started = true;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(stream->left, stream->chunk.size()));
        ssize_t n = want > 0 ? ::read(stream->fd, stream->chunk.data(), want) : 0;
        if (n < 0 || (n == 0 && want > 0)) return false;  // the file shrank: cut the answer
        stream->left -= static_cast<uint64_t>(n);
        stream->encoder.update(reinterpret_cast<const unsigned char*>(stream->chunk.data()),
                               static_cast<size_t>(n), &out);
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

// A hard link, so DIR must be on the storage's file system. Returns the
// copy's path, "" when none is kept, or nullopt when keeping it failed.
std::optional<std::string> keepCopy(Server& s, const std::string& temp, const std::string& name) {
  if (s.options.received.empty()) return "";
  std::string folder = joinPath(
      s.options.received, std::to_string(::getpid()) + "-" + std::to_string(++s.receivedCount));
  std::string copy = joinPath(folder, name);
  if (::mkdir(folder.c_str(), 0755) != 0 || ::link(temp.c_str(), copy.c_str()) != 0) {
    return std::nullopt;
  }
  return copy;
}

void handleUpload(Server& s, const httplib::ContentReader& reader, httplib::Response& res) {
  static std::atomic<unsigned long> counter{0};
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
  if (received && !writeFailed && record.finish().ok() && safeName(record.name(), false)) {
    std::string target = joinPath(s.incoming, record.name());
    std::optional<std::string> copy = keepCopy(s, temp, record.name());
    if (copy && ::rename(temp.c_str(), target.c_str()) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.options.uploadDelayMs));
      return;
    }
    if (copy && !copy->empty()) ::unlink(copy->c_str());
  }
  ::unlink(temp.c_str());
  res.status = writeFailed ? 500 : 400;
}

std::string loadKey(const std::string& path) {
  std::string key;
  if (!readWholeFile(path, &key).ok()) {
    std::fprintf(stderr, "exchange-server: cannot read key file %s\n", path.c_str());
    std::exit(2);
  }
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  Server s;
  if (!parseOptions(argc, argv, &s.options)) {
    usage();
    return 2;
  }
  s.expectedAuth = "Bearer " + loadKey(s.options.keyFile);
  s.outgoing = joinPath(s.options.storage, "outgoing");
  s.incoming = joinPath(s.options.storage, "incoming");
  if (!mkdirAll(s.outgoing, 0755).ok() || !mkdirAll(s.incoming, 0755).ok() ||
      (!s.options.received.empty() && !mkdirAll(s.options.received, 0755).ok())) {
    std::fprintf(stderr, "exchange-server: cannot create the storage under %s\n",
                 s.options.storage.c_str());
    return 2;
  }

  std::unique_ptr<httplib::Server> server;
  if (!s.options.cert.empty()) {
    server =
        std::make_unique<httplib::SSLServer>(s.options.cert.c_str(), s.options.certKey.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Headers and body go out in separate writes; without TCP_NODELAY each
  // small answer would wait for the client's delayed acknowledgement.
  server->set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  });
  server->set_keep_alive_max_count(1000000);
  server->set_keep_alive_timeout(30);
  server->set_read_timeout(60);
  server->set_write_timeout(60);
  server->set_logger([&s](const httplib::Request& req, const httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s.logMutex);
    // The path is decoded, so it can hold any byte a client sent.
    std::printf("%s:%d %s %s %d\n", req.remote_addr.c_str(), req.remote_port,
                escape::oneLine(req.method).c_str(), escape::oneLine(req.path).c_str(), res.status);
    std::fflush(stdout);
  });

  const std::string base = s.options.base;
  auto authorized = [&s](const httplib::Request& req, httplib::Response& res) {
    if (sameSecret(req.get_header_value("Authorization"), s.expectedAuth)) return true;
    res.status = 401;
    return false;
  };
  // The name after "BASE/", or nullptr when the path is not below the base.
  auto nameIn = [base](const std::string& path, std::string* name) {
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != '/') {
      return false;
    }
    *name = path.substr(base.size() + 1);
    return true;
  };

  server->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::string name;
    if (req.path == base) return handleList(s, res);
    if (req.path == base + "/test") return handleTest(s, res);
    if (!nameIn(req.path, &name) || !safeName(name, true)) {
      res.status = 404;
      return;
    }
    handleFetch(s, name, res);
  });
  server->Delete(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::string name;
    if (!nameIn(req.path, &name) || !safeName(name, true)) {
      res.status = 404;
      return;
    }
    handleDelete(s, name, res);
  });
  server->Post(".*", [&](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    if (!authorized(req, res)) return;
    if (req.path != base) {
      res.status = 404;
      return;
    }
    handleUpload(s, reader, res);
  });

  int port = s.options.port;
  if (port == 0) {
    port = server->bind_to_any_port(s.options.host);
  } else if (!server->bind_to_port(s.options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "exchange-server: cannot listen on %s\n", s.options.host.c_str());
    return 1;
  }
  std::printf("listening on %s:%d\n", s.options.host.c_str(), port);
  std::fflush(stdout);
  return server->listen_after_bind() ? 0 : 1;
}
