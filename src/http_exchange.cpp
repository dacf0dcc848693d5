#include "http_exchange.h"

#include <utility>

#include "answers.h"
#include "byte_buffer.h"
#include "upload_body.h"
#include "url.h"

namespace {

// A fetched file's bytes go to the sink in pieces of about this size:
// libcurl hands the answer over in small pieces, and a sink that writes
// saves most of its system calls on larger ones.
constexpr size_t kDeliveredBatch = 1 << 20;

// What a failed request means to the actions, from what the transport saw.
// Nothing went out (the server cannot be reached, the key cannot be sent, a
// URL every file shares cannot be used) or the proxy refused the
// credentials (407): every other request would meet the same. A refused key
// (401) or a server that took the request and never answered may be the
// file's own: a permission per file, a file the server chokes on.
Status classify(const Status& st, const http::Response& response, bool fixedUrl) {
  if (st.ok() || st.is(Status::Code::Stopped)) return st;
  const long answered = st.httpStatus() != 0 ? st.httpStatus() : response.code;
  Status::Code code = st.code();
  if (response.noAnswer || response.code == 407 || (fixedUrl && response.urlRefused)) {
    code = Status::Code::Unreachable;
  } else if (response.code != 401 && response.silent) {
    code = Status::Code::NoAnswer;
  }
  return Status::answered(st.message(), code, answered);
}

// An upload or a fetch carries the file as base64, 4 bytes for every 3; the
// progress line shows the file's own bytes.
std::function<void(uint64_t, uint64_t)> fileProgress(ProgressLine& progress) {
  return
      [&progress](uint64_t done, uint64_t total) { progress.update(done / 4 * 3, total / 4 * 3); };
}

}  // namespace

HttpExchange::HttpExchange(http::Client& client, std::string url, std::string apiKey,
                           const StopToken& stop, ProgressLine& progress)
    : client_(client),
      url_(std::move(url)),
      apiKey_(std::move(apiKey)),
      stop_(stop),
      progress_(progress) {}

http::Request HttpExchange::request(const char* method, std::string url) const {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.apiKey = apiKey_;
  // Also asked when the connection closes, after the request: the token
  // outlives every request of the run.
  request.shouldStop = [stop = &stop_] { return stop->requested(); };
  return request;
}

Status HttpExchange::exchange(const http::Request& request, const char* failure, bool fixedUrl) {
  http::Response response;
  Status st = client_.send(request, &response);
  // The transport only knows that it was asked to stop; the run's message
  // names the signal.
  if (st.is(Status::Code::Stopped)) return stop_.error();
  if (st.ok() && response.code != 200) {
    st = Status::answered(std::string(failure) + ": " + response.status, Status::Code::Refused,
                          response.code);
  }
  return classify(st, response, fixedUrl);
}

Status HttpExchange::test() {
  return exchange(request("GET", url_ + "/test"), "create test files failed", true);
}

Status HttpExchange::upload(const OutgoingFile& file) {
  UploadBody body;
  startUploadBody(file.fd, file.size, file.path, &body);
  body.digest = file.digest;
  http::BodySource source = uploadSource(body);
  http::Request post = request("POST", url_);
  post.body = &source;
  post.progress = fileProgress(progress_);
  return exchange(post, "upload failed", true);
}

Status HttpExchange::list(std::vector<ListedName>* names) {
  std::string body;
  http::Request get = request("GET", url_);
  get.sink = listCollector(&body);
  if (Status st = exchange(get, "list download failed", true); !st.ok()) return st;
  return decodeFileList(body, names);
}

Status HttpExchange::fetch(const std::string& name, const Sink& sink) {
  // The answer is decoded as it arrives: neither it nor the file is ever
  // whole in memory.
  FetchAnswerDecoder answer;
  ByteBuffer bytes;
  auto deliver = [&]() -> Status {
    Status st = sink(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bytes.clear();
    return st;
  };
  http::Request get = request("GET", nameUrl(url_, name));
  get.sink = [&](const char* data, size_t size) -> Status {
    if (stop_.requested()) return stop_.error();
    if (Status st = answer.feed(std::string_view(data, size), &bytes); !st.ok()) return st;
    return bytes.size() >= kDeliveredBatch ? deliver() : Status();
  };
  get.unusedBytes = [&answer] { return answer.unused(); };
  get.progress = fileProgress(progress_);
  Status st = exchange(get, "download failed", false);
  if (st.ok()) st = answer.finish();
  if (st.ok()) st = deliver();
  return st;
}

Status HttpExchange::commit(const std::string& name) {
  return exchange(request("DELETE", nameUrl(url_, name)), "deleting failed", false);
}
