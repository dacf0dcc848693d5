// The exchange over HTTP: each request on the base URL of this client's
// collection, with its key, through the run's HTTP client. Only here do the
// URL and the key, the status the server answers and the wire format's size
// meet the actions.
#pragma once

#include <string>

#include "exchange.h"
#include "http.h"

class HttpExchange : public Exchange {
 public:
  // url: the base URL of the client's collection; apiKey goes with every
  // request.
  HttpExchange(http::Client& client, std::string url, std::string apiKey);

  Status test() override;                                       // GET URL/test
  Status upload(UploadBody& record, FailureCause* cause) override;  // POST URL
  Status list(std::string* body) override;                      // GET URL
  Status fetch(const std::string& name, const Sink& sink, const UnusedBytes& unused,
               FailureCause* cause) override;                            // GET URL/NAME
  Status commit(const std::string& name, FailureCause* cause) override;  // DELETE URL/NAME

 private:
  http::Request request(const char* method, std::string url) const;
  Status send(const http::Request& request, http::Response* response);

  http::Client& client_;
  std::string url_;
  std::string apiKey_;
};
