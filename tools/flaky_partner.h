// The bundled server playing a partner whose service comes and goes, for
// trying ferry's retries by hand and in tests: a share of the requests, or
// the first few for each method and path, answered with a chosen status
// (and Retry-After), or with their connection dropped midway through the
// answer.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <random>
#include <string>

namespace exchange_server {

struct FlakyOptions {
  int failStatus = 503;    // --fail-status CODE
  double failShare = 0;    // --fail-share FRACTION, of every request
  int failFirst = 0;       // --fail-first N, for each method and path
  std::string retryAfter;  // --retry-after SECONDS|DATE, with each failure
  double dropShare = 0;    // --drop-share FRACTION
  int dropFirst = 0;       // --drop-first N, after the failed first ones
};

// Takes the command-line option name with its value; false when name is
// not one of these or the value is malformed.
bool setFlakyOption(const std::string& name, const std::string& value, FlakyOptions* options);

class FlakyPartner {
 public:
  // Whether the request "method path" is answered here rather than served:
  // then res holds the failure, or an answer that breaks off after its
  // first byte (the connection is dropped). Counts each method and path.
  bool intervene(const FlakyOptions& options, const std::string& method, const std::string& path,
                 httplib::Response& res);

 private:
  std::mutex mutex_;
  std::map<std::string, int> seen_;  // requests so far, by "METHOD path"
  std::mt19937_64 random_{std::random_device{}()};
};

// Reads a request's body and discards it, up to a cap: a body left unread
// would be taken for the next request on the connection. Past the cap the
// read fails, and the connection is closed.
void discardBody(const httplib::ContentReader& reader);

}  // namespace exchange_server
