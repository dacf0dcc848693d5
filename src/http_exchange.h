// The exchange over HTTP: each request on the base URL of this client's
// collection, with its key, through the run's HTTP client. Only here do the
// URL and the key, the status the server answers, the wire format (JSON
// text, files as base64) and its size meet the actions.
#pragma once

#include <string>

#include "exchange.h"
#include "http.h"
#include "progress.h"
#include "stop.h"

class HttpExchange : public Exchange {
 public:
  // url: the base URL of the client's collection; apiKey goes with every
  // request. A request in flight gives up once stop is requested, and shows
  // a file's transfer on progress.
  HttpExchange(http::Client& client, std::string url, std::string apiKey, const StopToken& stop,
               ProgressLine& progress);

  Status test() override;                                            // GET URL/test
  Status upload(const OutgoingFile& file) override;                  // POST URL
  Status list(std::vector<ListedName>* names) override;              // GET URL
  Status fetch(const std::string& name, const Sink& sink) override;  // GET URL/NAME
  Status commit(const std::string& name) override;                   // DELETE URL/NAME

 private:
  http::Request request(const char* method, std::string url) const;
  // Sends the request and judges the answer: 200 or the failure as the
  // actions tell failures apart. fixedUrl: the URL is the same for every
  // file, so one that cannot be used meets every file.
  Status exchange(const http::Request& request, const char* failure, bool fixedUrl);

  http::Client& client_;
  std::string url_;
  std::string apiKey_;
  const StopToken& stop_;
  ProgressLine& progress_;
};
