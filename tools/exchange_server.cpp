// exchange-server: the bundled exchange server that ferry talks to in the
// demo, the end-to-end tests and the benchmark. It keeps the files waiting
// for the client under STORAGE/outgoing and the uploads it received under
// STORAGE/incoming, and streams bodies both ways. With --received DIR it
// also keeps every accepted upload as DIR/N/NAME, so that a name delivered
// twice shows as two copies; --upload-delay MS holds back the answer to an
// upload it stored, as a slow server would; --fail-* and --drop-* play a
// partner whose service comes and goes (flaky_partner). This file reads the command
// line, checks the key and routes each request; exchange_handlers answers.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "base/escape.h"
#include "base/paths.h"
#include "exchange_handlers.h"
#include "files/files.h"

using exchange_server::handleDelete;
using exchange_server::handleFetch;
using exchange_server::handleList;
using exchange_server::handleTest;
using exchange_server::handleUpload;
using exchange_server::Options;
using exchange_server::safeName;
using exchange_server::Server;

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: exchange-server --key-file FILE [--storage DIR] [--port N] [--host ADDR]\n"
               "                       [--base /files] [--cert CERT --cert-key KEY]\n"
               "                       [--received DIR] [--upload-delay MS]\n"
               "                       [--rate BYTES_PER_SECOND]\n"
               "                       [--fail-status CODE] [--fail-share FRACTION]\n"
               "                       [--fail-first N] [--retry-after SECONDS|DATE]\n"
               "                       [--drop-share FRACTION] [--drop-first N]\n"
               "A flaky partner: --fail-first N answers the first N requests for each\n"
               "method and path with --fail-status (503 unless given) and --retry-after,\n"
               "--drop-first N breaks off the answers to the N after them; the shares\n"
               "(0 to 1) do the same for that share of all requests, at random.\n");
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
    else if (!exchange_server::setFlakyOption(a, v, &o->flaky))
      return false;
  }
  return !o->keyFile.empty();
}

// Compares without an early exit, so the time taken says nothing about how
// much of a guessed key was right.
bool sameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::string& other = a.size() == b.size() ? b : a;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ other[i]);
  return diff == 0;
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

  auto flaky = [&s](const httplib::Request& req, httplib::Response& res) {
    return s.flaky.intervene(s.options.flaky, req.method, req.path, res);
  };
  server->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res) || flaky(req, res)) return;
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
    if (!authorized(req, res) || flaky(req, res)) return;
    std::string name;
    if (!nameIn(req.path, &name) || !safeName(name, true)) {
      res.status = 404;
      return;
    }
    handleDelete(s, name, res);
  });
  server->Post(".*", [&](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    // Every answer that is not the upload's reads the body first: left
    // unread, it would be taken for the next request on the connection.
    if (!authorized(req, res) || flaky(req, res)) return exchange_server::discardBody(reader);
    if (req.path != base) {
      res.status = 404;
      return exchange_server::discardBody(reader);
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
