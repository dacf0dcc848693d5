#include "http_exchange.h"

#include <utility>

#include "answers.h"
#include "progress.h"
#include "stop.h"
#include "upload_body.h"
#include "url.h"

namespace {

// A status other than 200 fails the request with the given text.
Status expect200(const http::Response& response, const char* failure) {
  if (response.code == 200) return Status();
  return Status::error(std::string(failure) + ": " + response.status, Status::Code::Refused);
}

// The server cannot be reached, or it refuses the key (401) or the proxy
// the credentials (407): every other request would meet the same.
bool failsEveryFile(const http::Response& response) {
  return response.noAnswer || response.code == 401 || response.code == 407;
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

Status HttpExchange::upload(UploadBody& record, bool* everyFile) {
  http::BodySource source = uploadSource(record);
  http::Request post = request("POST", url_);
  post.body = &source;
  post.progress = &showFileProgress;
  http::Response response;
  Status st = send(post, &response);
  // Every upload goes to the same URL.
  *everyFile = failsEveryFile(response) || response.urlRefused;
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
                           bool* everyFile) {
  http::Request get = request("GET", nameUrl(url_, name));
  get.sink = sink;
  get.unusedBytes = unused;
  get.progress = &showFileProgress;
  http::Response response;
  Status st = send(get, &response);
  *everyFile = failsEveryFile(response);
  if (!st.ok()) return st;
  return expect200(response, "download failed");
}

Status HttpExchange::commit(const std::string& name, bool* everyFile) {
  http::Response response;
  Status st = send(request("DELETE", nameUrl(url_, name)), &response);
  *everyFile = failsEveryFile(response);
  if (!st.ok()) return st;
  return expect200(response, "deleting failed");
}
