// The exchange over HTTP: each request on the base URL of this client's
// collection, with its key, through the run's HTTP client. Only here do the
// URL and the key, the status the server answers, the wire format (JSON
// text, files as base64) and its size meet the actions.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "exchange/exchange.h"
#include "http/http.h"
#include "run/run.h"

class HttpExchange : public Exchange {
 public:
  // url: the base URL of the client's collection; apiKey goes with every
  // request. A request in flight gives up once the run's stop is requested
  // (a commit once the stop's grace is over), shows a file's transfer on its
  // progress line, and is tried again by its retry policy. Every 200 to a
  // request that carried the key sets run.keyAccepted.
  HttpExchange(http::Client& client, std::string url, std::string apiKey, Run& run);

  Status test() override;                                            // GET URL/test
  Status upload(const OutgoingFile& file) override;                  // POST URL
  Status list(ListedNames* names) override;                          // GET URL
  Status fetch(const std::string& name, const Sink& sink) override;  // GET URL/NAME
  Status commit(const std::string& name) override;                   // DELETE URL/NAME

 private:
  // What a request is, for the tries after its first.
  struct Tries {
    std::string subject;  // the file's name, "the list" or "the test request"
    // A GET: trying it again after it went out changes nothing on the server.
    bool changesNothing = false;
    // Before each try after the first: readies the answer's receiver for a
    // new answer; false when it cannot take one (part of the old one is
    // gone on), which tries no more.
    std::function<bool()> restart;
  };

  http::Request request(const char* method, std::string url) const;
  // Sends the request, tries it again as the retry policy allows, and judges
  // the last answer: 200 or the failure as the actions tell failures apart.
  // fixedUrl: the URL is the same for every file, so one that cannot be
  // used meets every file.
  Status exchange(const http::Request& request, const char* failure, bool fixedUrl,
                  const Tries& tries);
  // The budget left for waits, in run seconds, counted from the first try;
  // nothing when neither --retry-max-time nor --max-time bounds it.
  std::optional<double> budgetLeft(std::chrono::steady_clock::time_point firstTry) const;

  http::Client& client_;
  std::string url_;
  std::string apiKey_;
  Run& run_;
};
