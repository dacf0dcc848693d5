#include "http_exchange.h"

#include <utility>

#include "answers.h"
#include "progress.h"
#include "legacy_run.h"  // until the action takes the run
#include "stop.h"
#include "upload_body.h"
#include "url.h"

namespace {

// A status other than 200 fails the request with the given text.
Status expect200(const http::Response& response, const char* failure) {
  if (response.code == 200) return Status();
  return Status::error(std::string(failure) + ": " + response.status, Status::Code::Refused);
}

// Nothing went out (the server cannot be reached, the key cannot be sent)
// or the proxy refused the credentials (407): every other request would meet
// the same. A refused key (401) or a server that took the request and never
// answered may be the file's own: a permission per file, a file the server
// chokes on.
FailureCause causeOf(const http::Response& response) {
  using Reach = FailureCause::Reach;
  if (response.noAnswer || response.code == 407) return {Reach::EveryFile, 0};
  if (response.code == 401) return {Reach::Repeated, 401};
  if (response.silent) return {Reach::Repeated, 0};
  return {};
}

// An upload or a fetch carries the file as base64, 4 bytes for every 3; the
// progress line shows the file's own bytes.
void showFileProgress(uint64_t done, uint64_t total) {
  progress::update(done / 4 * 3, total / 4 * 3);
}

}  // namespace

HttpExchange::HttpExchange(http::Client& client, std::string url, std::string apiKey)
    : client_(client), url_(std::move(url)), apiKey_(std::move(apiKey)) {}

http::Request HttpExchange::request(const char* method, std::string url) const {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.apiKey = apiKey_;
  request.shouldStop = &stopRequested;
  return request;
}

Status HttpExchange::send(const http::Request& request, http::Response* response) {
  Status st = client_.send(request, response);
  // The transport only knows that it was asked to stop; the run's message
  // names the signal.
  return st.is(Status::Code::Stopped) ? stoppedError() : st;
}

Status HttpExchange::test() {
  http::Response response;
  if (Status st = send(request("GET", url_ + "/test"), &response); !st.ok()) return st;
  return expect200(response, "create test files failed");
}

Status HttpExchange::upload(UploadBody& record, FailureCause* cause) {
  http::BodySource source = uploadSource(record);
  http::Request post = request("POST", url_);
  post.body = &source;
  post.progress = &showFileProgress;
  http::Response response;
  Status st = send(post, &response);
  // Every upload goes to the same URL.
  *cause = response.urlRefused ? FailureCause{FailureCause::Reach::EveryFile, 0}
                                : causeOf(response);
  if (!st.ok()) return st;
  return expect200(response, "upload failed");
}

Status HttpExchange::list(std::string* body) {
  http::Request get = request("GET", url_);
  get.sink = listCollector(body);
  http::Response response;
  if (Status st = send(get, &response); !st.ok()) return st;
  return expect200(response, "list download failed");
}

Status HttpExchange::fetch(const std::string& name, const Sink& sink, const UnusedBytes& unused,
                           FailureCause* cause) {
  http::Request get = request("GET", nameUrl(url_, name));
  get.sink = sink;
  get.unusedBytes = unused;
  get.progress = &showFileProgress;
  http::Response response;
  Status st = send(get, &response);
  *cause = causeOf(response);
  if (!st.ok()) return st;
  return expect200(response, "download failed");
}

Status HttpExchange::commit(const std::string& name, FailureCause* cause) {
  http::Response response;
  Status st = send(request("DELETE", nameUrl(url_, name)), &response);
  *cause = causeOf(response);
  if (!st.ok()) return st;
  return expect200(response, "deleting failed");
}
