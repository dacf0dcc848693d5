// The exchange over HTTP in process, against a scripted server on
// 127.0.0.1: what each of the five requests sends, the 200 rule, how a
// failure is classified for the actions, redirects and the key, and the
// answers decoded into names and bytes.
#include "exchange/http_exchange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formats/base64.h"
#include "raw_server.h"
#include "test_run.h"
#include "workspace.h"

namespace {

using namespace testing_support;

enum class Kind { Test, Upload, List, Fetch, Commit };

// The outcome of one request as the actions see it.
struct Outcome {
  Status status;
  ListedNames names;  // list
  std::string bytes;  // fetch
};

struct HttpExchangeTest : ::testing::Test {
  TempDir dir;
  TestRun testRun;
  http::Client client;

  // Makes one request of the exchange on url with key: the upload sends
  // "hello" as a.txt, the fetch and the commit name "a.txt".
  Outcome call(Kind kind, const std::string& url, const std::string& key = "s3cret") {
    HttpExchange exchange(client, url, key, testRun.run());
    Outcome out;
    switch (kind) {
      case Kind::Test:
        out.status = exchange.test();
        break;
      case Kind::Upload: {
        writeFile(dir / "a.txt", "hello");
        const int fd = ::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
        out.status = exchange.upload(OutgoingFile{fd, 5, "a.txt", dir / "a.txt"});
        ::close(fd);
        break;
      }
      case Kind::List:
        out.status = exchange.list(&out.names);
        break;
      case Kind::Fetch:
        out.status = exchange.fetch("a.txt", [&](const char* data, size_t size) {
          out.bytes.append(data, size);
          return Status();
        });
        break;
      case Kind::Commit:
        out.status = exchange.commit("a.txt");
        break;
    }
    return out;
  }
};

struct RequestCase {
  Kind kind;
  const char* request;  // "METHOD target" as the server sees it
  const char* body200;  // a 200 answer's body
  const char* failure;  // the text a refusal starts with
};

const RequestCase kRequests[] = {
    {Kind::Test, "GET /files/test", "", "create test files failed"},
    {Kind::Upload, "POST /files", "", "upload failed"},
    {Kind::List, "GET /files", "null", "list download failed"},
    {Kind::Fetch, "GET /files/a.txt", "null", "download failed"},
    {Kind::Commit, "DELETE /files/a.txt", "", "deleting failed"},
};

// Each request goes to its URL with the key as a bearer token; 200 alone is
// success, and any other status is a refusal that keeps the status.
TEST_F(HttpExchangeTest, EachRequestSucceedsOn200AloneAndKeepsAnyOtherStatus) {
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.request);
    for (const char* line : {"200 OK", "404 Not Found", "201 Created", "503 Service Unavailable"}) {
      const std::string status = line;
      RawServer server([&](const RawRequest&) { return answer(status, c.body200); });
      Outcome out = call(c.kind, server.url() + "/files");
      ASSERT_EQ(server.requestLines(), std::vector<std::string>{c.request});
      EXPECT_EQ(server.requests()[0].headers["authorization"], "Bearer s3cret");
      if (status == "200 OK") {
        EXPECT_TRUE(out.status.ok()) << out.status.message();
        continue;
      }
      EXPECT_TRUE(out.status.is(Status::Code::Refused)) << out.status.message();
      EXPECT_EQ(out.status.httpStatus(), std::stol(status));
      EXPECT_EQ(out.status.message(), std::string(c.failure) + ": " + status);
    }
  }
}

// The fetch answer that carries bytes: one JSON text of base64.
std::string fetchAnswer(const std::string& bytes) {
  std::string text = base64::encode(bytes);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// What cannot depend on the file meets every file: no connection, a key
// that cannot go into a header, the proxy's 407. A refused key (401) may
// be the file's own, and is a refusal that says so.
TEST_F(HttpExchangeTest, FailuresThatMeetEveryFileAreUnreachable) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closedPort()) + "/files";
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.request);
    Outcome out = call(c.kind, nowhere);
    EXPECT_TRUE(out.status.is(Status::Code::Unreachable)) << out.status.message();
    EXPECT_EQ(out.status.httpStatus(), 0);

    RawServer server([](const RawRequest&) { return answer("200 OK", "null"); });
    out = call(c.kind, server.url() + "/files", "bad\nkey");
    EXPECT_TRUE(out.status.is(Status::Code::Unreachable)) << out.status.message();
    EXPECT_EQ(server.requests().size(), 0u);

    struct Answered {
      const char* line;
      Status::Code code;
    };
    for (const Answered& a :
         {Answered{"407 Proxy Authentication Required", Status::Code::Unreachable},
          Answered{"401 Unauthorized", Status::Code::Refused}}) {
      RawServer refusing([&](const RawRequest&) { return answer(a.line); });
      out = call(c.kind, refusing.url() + "/files");
      EXPECT_TRUE(out.status.is(a.code)) << a.line << ": " << out.status.message();
      EXPECT_EQ(out.status.httpStatus(), std::stol(a.line));
    }
  }
}

// A stop gives each request up, with the run's own message.
TEST_F(HttpExchangeTest, AStopGivesTheRequestUpAsStopped) {
  RawServer server([](const RawRequest&) { return answer("200 OK", "null"); });
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.request);
    testRun.bringStop(SIGTERM);
    Outcome out = call(c.kind, server.url() + "/files");
    EXPECT_TRUE(out.status.is(Status::Code::Stopped)) << out.status.message();
    EXPECT_EQ(out.status.message(), "stopped by SIGTERM");
  }
}

// A sink that fails ends the fetch with its own error, on a small file and
// on a big one whose pieces go to the sink on a thread of their own:
// nothing reaches the sink after the piece it failed on, and what it had
// came in order.
TEST_F(HttpExchangeTest, ASinkThatFailsEndsTheFetchWithItsError) {
  std::string large(5 * (1 << 20) + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  struct SinkCase {
    std::string content;
    int failingCall;  // 1 for the first
  };
  for (const SinkCase& c : {SinkCase{"hello", 1}, SinkCase{large, 1}, SinkCase{large, 3}}) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " bytes, call " +
                 std::to_string(c.failingCall));
    const std::string body = fetchAnswer(c.content);
    RawServer server([&](const RawRequest&) { return answer("200 OK", body); });
    HttpExchange exchange(client, server.url() + "/files", "k", testRun.run());
    std::string received;
    int calls = 0;
    int callsAfterFailure = 0;
    Status st = exchange.fetch("a.txt", [&](const char* data, size_t size) {
      if (calls >= c.failingCall) ++callsAfterFailure;
      if (++calls == c.failingCall) return Status::error("the disk is full", Status::Code::LocalIo);
      received.append(data, size);
      return Status();
    });
    EXPECT_TRUE(st.is(Status::Code::LocalIo)) << st.message();
    EXPECT_EQ(st.message(), "the disk is full");
    EXPECT_EQ(calls, c.failingCall);
    EXPECT_EQ(callsAfterFailure, 0);
    EXPECT_TRUE(c.content.compare(0, received.size(), received) == 0) << "out of order";
  }
}

// A base URL that cannot be used is every upload's, since every upload
// goes to it; a fetch's URL is its name's own.
TEST_F(HttpExchangeTest, AnUnusableUrlMeetsEveryUploadButOnlyItsOwnFetch) {
  const std::string unusable = "http://127.0.0.1:99999/files";
  EXPECT_TRUE(call(Kind::Upload, unusable).status.is(Status::Code::Unreachable));
  Outcome fetched = call(Kind::Fetch, unusable);
  EXPECT_FALSE(fetched.status.ok());
  EXPECT_FALSE(fetched.status.is(Status::Code::Unreachable)) << fetched.status.message();
}

// 301, 302, 303, 307 and 308 are followed, the key along only to the same
// origin; another 3xx is the answer.
TEST_F(HttpExchangeTest, RedirectsAreFollowedAndTheKeyStaysWithItsOrigin) {
  const std::string content = "hello";
  const std::string body = fetchAnswer(content);
  RawServer other([&](const RawRequest&) { return answer("200 OK", body); });
  for (int code : {301, 302, 303, 307, 308, 300}) {
    SCOPED_TRACE(code);
    for (bool sameOrigin : {true, false}) {
      const std::string target = sameOrigin ? "/moved/a.txt" : other.url() + "/moved/a.txt";
      RawServer server([&](const RawRequest& r) {
        return r.target == "/files/a.txt" ? redirect(code, target) : answer("200 OK", body);
      });
      const size_t before = other.requests().size();
      Outcome out = call(Kind::Fetch, server.url() + "/files");
      if (code == 300) {
        EXPECT_TRUE(out.status.is(Status::Code::Refused)) << out.status.message();
        EXPECT_EQ(out.status.httpStatus(), 300);
        continue;
      }
      ASSERT_TRUE(out.status.ok()) << out.status.message();
      EXPECT_EQ(out.bytes, content);
      if (sameOrigin) {
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].headers["authorization"], "Bearer s3cret");
      } else {
        ASSERT_EQ(other.requests().size(), before + 1);
        EXPECT_EQ(other.requests().back().headers.count("authorization"), 0u);
      }
    }
  }
}

// The upload's record carries the name and the file as base64; the fetch
// answer's base64 text becomes the file's bytes, also past the size the
// bytes are handed over in; the list answer becomes its names.
TEST_F(HttpExchangeTest, FilesTravelAsBase64AndComeBackAsBytes) {
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  ASSERT_TRUE(call(Kind::Upload, server.url() + "/files").status.ok());
  EXPECT_EQ(server.requests()[0].body, R"({"name":"a.txt","content":"aGVsbG8="})");
  EXPECT_EQ(server.requests()[0].headers["content-type"], "application/json");

  std::string large(3 * (1 << 20) + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  struct FetchCase {
    std::string body;
    std::string bytes;
    const char* error;  // "" for success
  };
  const FetchCase cases[] = {
      {R"("aGVs\nbG8=")", "hello", ""}, {"null", "", ""}, {fetchAnswer(large), large, ""},
      {R"("aGVsbG8")", "", "*"},        {"[1]", "", "*"},
  };
  for (const FetchCase& c : cases) {
    RawServer files([&](const RawRequest&) { return answer("200 OK", c.body); });
    Outcome out = call(Kind::Fetch, files.url() + "/files");
    EXPECT_EQ(out.status.ok(), std::string(c.error).empty()) << c.body.substr(0, 40);
    if (out.status.ok()) {
      EXPECT_TRUE(out.bytes == c.bytes) << c.body.substr(0, 40);
    }
  }

  const std::pair<std::string, std::vector<std::string>> lists[] = {
      {R"(["a", null, "sub/b"])", {"a", "", "sub/b"}},
      {"null", {}},
  };
  for (const auto& [listBody, names] : lists) {
    // clang 14 cannot capture a structured binding.
    const std::string& body = listBody;
    RawServer listing([&body](const RawRequest&) { return answer("200 OK", body); });
    Outcome out = call(Kind::List, listing.url() + "/files");
    ASSERT_TRUE(out.status.ok()) << out.status.message();
    std::vector<std::string> texts;
    for (size_t i = 0; i < out.names.size(); ++i) texts.emplace_back(out.names.text(i));
    EXPECT_EQ(texts, names);
  }
  RawServer wrong([](const RawRequest&) { return answer("200 OK", R"({"a":1})"); });
  EXPECT_EQ(call(Kind::List, wrong.url() + "/files").status.message(),
            "cannot decode object as a list of file names");
}

}  // namespace
