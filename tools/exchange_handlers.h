// The bundled exchange server's answers to the five requests, on its
// storage: the list of the files waiting under outgoing, the test files,
// a file fetched as base64, its removal, and an upload kept under incoming.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "flaky_partner.h"

namespace exchange_server {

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
  FlakyOptions flaky;
};

struct Server {
  Options options;
  std::string expectedAuth;
  std::string outgoing;
  std::string incoming;
  std::mutex logMutex;
  FlakyPartner flaky;
  std::atomic<unsigned> testRuns{0};
  std::atomic<unsigned long> receivedCount{0};
};

// A client's file name: a relative path that stays inside the storage.
bool safeName(const std::string& name, bool allowFolders);

void handleList(Server& s, httplib::Response& res);
void handleTest(Server& s, httplib::Response& res);
// The fetch answer, one JSON text of base64, produced as the client reads.
void handleFetch(Server& s, const std::string& name, httplib::Response& res);
void handleDelete(Server& s, const std::string& name, httplib::Response& res);
void handleUpload(Server& s, const httplib::ContentReader& reader, httplib::Response& res);

}  // namespace exchange_server
