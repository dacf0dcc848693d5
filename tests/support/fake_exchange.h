// An exchange for tests of the actions: it answers from a table, in names
// and bytes, records what it was asked, and can bring a stop while a request
// runs.
#pragma once

#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "test_run.h"

namespace testing_support {

// An exchange that answers from a table and records the requests it got:
// "test", "upload NAME", "list", "fetch NAME", "commit NAME".
class FakeExchange : public Exchange {
 public:
  struct Answer {
    Status status;            // what the request returns
    bool raisesStop = false;  // a stop comes while the request runs
  };

  // Stops come to run.
  explicit FakeExchange(TestRun& run) : run_(&run) {}

  // By request; a request not named succeeds.
  std::map<std::string, Answer> answers;
  std::vector<std::string> listed;            // what the list answers
  std::map<std::string, std::string> served;  // a fetched name's bytes; none: empty
  std::vector<std::string> requests;
  std::map<std::string, std::string> uploaded;  // the bytes each upload sent, by name
  // Called with the upload's name once its work for the wait is done, as
  // the answer would come.
  std::function<void(const std::string& name)> answerComes;

  Status test() override { return respond(take("test")); }

  Status upload(const OutgoingFile& file) override {
    std::string& sent = uploaded[file.name];
    sent.resize(file.size);
    const ssize_t n = ::pread(file.fd, sent.data(), sent.size(), 0);
    sent.resize(n < 0 ? 0 : static_cast<size_t>(n));
    // The whole body went out: the caller's work for the wait runs, as the
    // real exchange runs it.
    if (file.whileAnswerAwaited) file.whileAnswerAwaited();
    if (answerComes) answerComes(file.name);
    return respond(take("upload " + file.name));
  }

  Status list(ListedNames* names) override {
    const Answer answer = take("list");
    if (!answer.status.ok()) return respond(answer);
    names->clear();
    for (const std::string& name : listed) names->add(name);
    return respond(answer);
  }

  // A failure without a stop is an answer other than 200: nothing reaches
  // the sink. One with a stop breaks the file off after its first half.
  Status fetch(const std::string& name, const Sink& sink) override {
    const Answer answer = take("fetch " + name);
    const std::string bytes = served.count(name) != 0 ? served[name] : "";
    if (!answer.status.ok() && !answer.raisesStop) return answer.status;
    const size_t half = bytes.size() / 2;
    if (Status st = sink(bytes.data(), half); !st.ok()) return st;
    if (!answer.status.ok()) return respond(answer);
    if (Status st = sink(bytes.data() + half, bytes.size() - half); !st.ok()) return st;
    return respond(answer);
  }

  Status commit(const std::string& name) override { return respond(take("commit " + name)); }

 private:
  Answer take(const std::string& request) {
    requests.push_back(request);
    return answers.count(request) != 0 ? answers[request] : Answer{};
  }
  // A request the stop broke off fails as the real exchange's does, with
  // the signal's name; one that succeeds was answered with 200 using the
  // key, as the real exchange notes.
  Status respond(const Answer& answer) const {
    if (answer.raisesStop) run_->bringStop();
    if (answer.status.ok()) run_->run().keyAccepted = true;
    return answer.status.is(Status::Code::Stopped) ? run_->stop().error() : answer.status;
  }

  TestRun* run_;
};

}  // namespace testing_support
