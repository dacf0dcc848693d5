// An exchange for tests of the actions: it answers from a table and records
// what it was asked, and it can bring a stop while a request runs.
#pragma once

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "exchange.h"
#include "legacy_run.h"  // until the action takes the run
#include "stop.h"
#include "upload_body.h"

namespace testing_support {

// An exchange that answers from a table and records the requests it got:
// "test", "upload NAME", "list", "fetch NAME", "commit NAME".
class FakeExchange : public Exchange {
 public:
  struct Answer {
    Status status;            // what the request returns
    FailureCause cause;       // whether the failure may meet every file
    bool raisesStop = false;  // a stop comes while the request runs
  };
  // By request; a request not named succeeds.
  std::map<std::string, Answer> answers;
  std::string listBody = "null";
  std::map<std::string, std::string> served;  // what a fetch of a name answers
  std::vector<std::string> requests;
  std::map<std::string, std::string> records;  // the upload records read, by name

  Status test() override { return respond(take("test", nullptr)); }

  Status upload(UploadBody& record, FailureCause* cause) override {
    http::BodySource source = uploadSource(record);
    std::string& sent = records[record.name];
    if (Status st = source.rewind(); !st.ok()) return st;
    char buf[7];  // in small pieces, as a socket takes them
    Status error;
    while (size_t n = source.read(buf, sizeof buf, &error)) sent.append(buf, n);
    if (!error.ok()) return error;
    return respond(take("upload " + record.name, cause));
  }

  Status list(std::string* body) override {
    *body = listBody;
    return respond(take("list", nullptr));
  }

  // A failure without a stop is an answer other than 200: nothing reaches
  // the sink. One with a stop breaks the answer off after its first half.
  Status fetch(const std::string& name, const Sink& sink, const UnusedBytes&,
               FailureCause* cause) override {
    const Answer answer = take("fetch " + name, cause);
    const std::string body = served.count(name) != 0 ? served[name] : "null";
    if (!answer.status.ok() && !answer.raisesStop) return answer.status;
    const size_t half = body.size() / 2;
    if (Status st = sink(body.data(), half); !st.ok()) return st;
    if (!answer.status.ok()) return respond(answer);
    if (Status st = sink(body.data() + half, body.size() - half); !st.ok()) return st;
    return respond(answer);
  }

  Status commit(const std::string& name, FailureCause* cause) override {
    return respond(take("commit " + name, cause));
  }

 private:
  Answer take(const std::string& request, FailureCause* cause) {
    requests.push_back(request);
    Answer answer = answers.count(request) != 0 ? answers[request] : Answer{};
    if (cause != nullptr) *cause = answer.cause;
    return answer;
  }
  // A request the stop broke off fails as the real exchange's does, with
  // the signal's name.
  static Status respond(const Answer& answer) {
    if (answer.raisesStop) setStopForTesting(SIGTERM);
    return answer.status.is(Status::Code::Stopped) ? stoppedError() : answer.status;
  }
};

}  // namespace testing_support
