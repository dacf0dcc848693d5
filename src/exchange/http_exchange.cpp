#include "exchange/http_exchange.h"

#include <cmath>
#include <utility>

#include "base/time_scale.h"
#include "exchange/answers.h"
#include "exchange/retry.h"
#include "exchange/sink_behind.h"
#include "exchange/upload_body.h"
#include "http/answer_headers.h"
#include "text/shown_name.h"
#include "text/url.h"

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

// Whether a failed try is worth another. Nothing went out: the server
// cannot have acted on it. 408, 429 and 503 say that it did not; after a
// 500, 502 or 504 an upload may have reached the server, but the file stays
// in the outbox and the next run would send it again anyway. A GET that
// went out and broke or fell silent changes nothing when asked again; an
// upload, a commit or a test request that did may have been acted on, and
// is left to the next run.
bool worthAnotherTry(const Status& st, const http::Response& response, bool changesNothing) {
  if (response.noAnswer) return !response.cannotSend;
  switch (st.httpStatus()) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      break;
  }
  return changesNothing && !response.urlRefused &&
         (st.is(Status::Code::Transport) || st.is(Status::Code::NoAnswer));
}

// The wait the server asked for, in whole seconds, from its headers.
std::optional<long long> serverWait(const http::Response& response, const Clock& clock) {
  return http::retryAfterSeconds(response.headers.retryAfter, response.headers.date,
                                 std::chrono::system_clock::to_time_t(clock.wallNow()));
}

// An upload or a fetch carries the file as base64, 4 bytes for every 3; the
// progress line shows the file's own bytes.
std::function<void(uint64_t, uint64_t)> fileProgress(ProgressLine& progress) {
  return
      [&progress](uint64_t done, uint64_t total) { progress.update(done / 4 * 3, total / 4 * 3); };
}

// A url that ends in "/" is an easy slip, and a 404 for the list does not
// show it: the url goes out as written, its slash included.
Status withSlashHint(const Status& st, const std::string& url) {
  if (st.httpStatus() != 404 || url.empty() || url.back() != '/') return st;
  return Status::answered(
      st.message() + " (the url of config.json is used as written, its trailing slash included)",
      st.code(), st.httpStatus());
}

}  // namespace

HttpExchange::HttpExchange(http::Client& client, std::string url, std::string apiKey, Run& run)
    : client_(client), url_(std::move(url)), apiKey_(std::move(apiKey)), run_(run) {}

http::Request HttpExchange::request(const char* method, std::string url) const {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.apiKey = apiKey_;
  request.shouldStop = [stop = &run_.stop] { return stop->requested(); };
  return request;
}

Status HttpExchange::exchange(const http::Request& request, const char* failure, bool fixedUrl,
                              const Tries& tries) {
  const RetryPolicy& policy = run_.retry;
  const auto firstTry = run_.clock.now();
  for (int tried = 1;; ++tried) {
    http::Response response;
    Status st = client_.send(request, &response);
    // The transport only knows that it was asked to stop; the run's message
    // names the signal.
    if (st.is(Status::Code::Stopped)) return run_.stop.error();
    if (st.ok() && response.code != 200) {
      st = Status::answered(std::string(failure) + ": " + response.status, Status::Code::Refused,
                            response.code);
    }
    st = classify(st, response, fixedUrl);
    // An answer to a request that a redirect sent on without the key says
    // nothing of the key.
    if (st.ok() && response.keySent) run_.keyAccepted = true;
    if (st.ok() || tried > policy.retries || !worthAnotherTry(st, response, tries.changesNothing)) {
      return st;
    }
    const std::optional<double> budget = budgetLeft(firstTry);
    // Without a budget of its own, a request still ends its tries in time.
    const double defaultLeft =
        static_cast<double>(kDefaultRetryBudgetSeconds) - inRunSeconds(run_.clock.now() - firstTry);
    const RetryWait wait =
        retryWait(tried, retryRandom(), serverWait(response, run_.clock), budget, defaultLeft);
    if (!wait.retry || (tries.restart && !tries.restart())) return st;
    const std::string cause = st.httpStatus() != 0 ? response.status : st.message();
    run_.log.info("Trying " + tries.subject + " again in " +
                  std::to_string(static_cast<long long>(std::ceil(wait.seconds))) + " s: " + cause +
                  " (try " + std::to_string(tried + 1) + " of " +
                  std::to_string(policy.retries + 1) + ")");
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        wait.seconds * std::chrono::duration<double, std::micro>(runSecond()));
    if (!waitUnlessStopped(run_.stop, run_.clock, span)) return run_.stop.error();
  }
}

std::optional<double> HttpExchange::budgetLeft(
    std::chrono::steady_clock::time_point firstTry) const {
  const auto now = run_.clock.now();
  std::optional<double> left;
  if (run_.retry.budgetSeconds > 0) {
    left = static_cast<double>(run_.retry.budgetSeconds) - inRunSeconds(now - firstTry);
  }
  // A wait past the run's own time limit would end in its stop.
  if (const auto deadline = run_.stop.deadline()) {
    const double toDeadline = inRunSeconds(*deadline - now);
    left = left ? std::min(*left, toDeadline) : toDeadline;
  }
  return left;
}

Status HttpExchange::test() {
  return exchange(request("GET", url_ + "/test"), "create test files failed", true,
                  {"the test request", false, {}});
}

Status HttpExchange::upload(const OutgoingFile& file) {
  UploadBody body;
  startUploadBody(file.fd, file.size, file.path, &body);
  body.digest = file.digest;
  body.sizeHeld = file.sizeHeld;
  http::BodySource source = uploadSource(body);
  // Once, though the transport asks before each wait and a retry sends
  // the body again.
  bool awaited = false;
  bool bodyWhole = false;  // this try's
  if (file.whileAnswerAwaited || file.writerCame) {
    source.whileAnswerAwaited = [&] {
      bodyWhole = true;
      if (!std::exchange(awaited, true) && file.whileAnswerAwaited) file.whileAnswerAwaited();
    };
  }
  http::Request post = request("POST", url_);
  post.body = &source;
  post.progress = fileProgress(run_.progress);
  if (!file.writerCame) {
    return exchange(post, "upload failed", true, {shownName(file.name), false, {}});
  }
  bool cutShort = false;
  post.shouldStop = [&, stop = &run_.stop] {
    if (stop->requested()) return true;
    if (cutShort || !file.writerCame()) return cutShort;
    if (!bodyWhole) return cutShort = true;
    file.letWriterGo();
    return false;
  };
  // A body sent again would be the writer's new version, half written.
  auto again = [&] {
    bodyWhole = false;
    return !file.writerCame();
  };
  Status st = exchange(post, "upload failed", true, {shownName(file.name), false, again});
  if (cutShort && !run_.stop.requested()) {
    return Status::error(file.path +
                             " was opened for writing by another process while it was sent; "
                             "it waits for the next run",
                         Status::Code::Elsewhere);
  }
  return st;
}

Status HttpExchange::list(ListedNames* names) {
  // Decoded as it arrives: the answer is never whole in memory, only its
  // names, each in a few bytes more than its own.
  ListAnswerDecoder answer(names);
  http::Request get = request("GET", url_);
  get.sink = [&answer](const char* data, size_t size) {
    return answer.feed(std::string_view(data, size));
  };
  auto restart = [&answer] {
    answer.restart();
    return true;
  };
  if (Status st = exchange(get, "list download failed", true, {"the list", true, restart});
      !st.ok()) {
    names->clear();
    return withSlashHint(st, url_);
  }
  return answer.finish();
}

Status HttpExchange::fetch(const std::string& name, const Sink& sink) {
  // The answer is decoded as it arrives: neither it nor the file is ever
  // whole in memory. Past the first batch the sink takes the bytes on a
  // thread of its own, while the next ones arrive.
  FetchAnswerDecoder answer;
  SinkBehind behind(sink, kDeliveredBatch);
  http::Request get = request("GET", nameUrl(url_, name));
  get.sink = [&](const char* data, size_t size) -> Status {
    if (run_.stop.requested()) return run_.stop.error();
    if (Status st = answer.feed(std::string_view(data, size), &behind.batch()); !st.ok()) return st;
    return behind.full() ? behind.handOver() : Status();
  };
  get.unusedBytes = [&answer] { return answer.unused(); };
  get.progress = fileProgress(run_.progress);
  // The sink cannot take back what it was given: a fetch is tried again
  // only while none of the file has gone on.
  auto restart = [&] {
    if (behind.delivered()) return false;
    answer = FetchAnswerDecoder();
    behind.batch().clear();
    return true;
  };
  Status st = exchange(get, "download failed", false, {shownName(name), true, restart});
  if (st.ok()) st = answer.finish();
  if (st.ok()) return behind.finish();
  // A piece the sink failed on ends the file as the sink said, whatever
  // the transfer met after it; a stop stays a stop.
  Status sinkError = behind.cancel();
  return sinkError.ok() || st.is(Status::Code::Stopped) ? st : sinkError;
}

Status HttpExchange::commit(const std::string& name) {
  // The file is saved already: its DELETE goes out during a stop's grace
  // too, or the next run would deliver it again.
  http::Request del = request("DELETE", nameUrl(url_, name));
  del.shouldStop = [stop = &run_.stop] { return stop->graceOver(); };
  return exchange(del, "deleting failed", false, {shownName(name), false, {}});
}
