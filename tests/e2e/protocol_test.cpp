// The request procedure as a server sees it: headers, status rule, status
// texts, redirects and transport failures, through "-t" and the other
// requests of the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

// Runs the built binary in a scratch folder against a scripted local server, then judges it from
// both ends: the requests the server recorded, and the exit status, output and log that ferry
// left. A test starts the server first because its port goes into the config, writes that config,
// runs ferry to its end and only then reads the results. The fixture gives each test its own
// folder. Tests that loop over cases make a further folder per round, since log() reads the whole
// log of the day and would mix the rounds.
struct Protocol : ::testing::Test {
  TempDir dir;
  std::string log() { return todaysLog(dir / "logs"); }
};

TEST_F(Protocol, TestRequestSendsTheBearerKeyAndSucceedsOn200) {
  RawServer server([](const RawRequest&) { return answer("200 OK", "ignored body"); });
  writeConfig(dir.path(), server.url() + "/files", "s3cret");
  RunResult r = runFerry({"-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  auto reqs = server.requests();
  // ASSERT, not EXPECT: with no request recorded, the indexing below would read past the end of
  // the vector.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/files/test");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer s3cret");
  EXPECT_EQ(reqs[0].headers.count("expect"), 0u);
  // Comparing everything from this line to the end of the output shows that nothing is printed
  // after it, the answer's body included. If the line is missing, find() gives npos and substr()
  // throws, which gtest reports as a failure.
  EXPECT_EQ(r.out.substr(r.out.find("Create test files\n")),
            "Create test files\nCreate test files finished.\n");
  // The test request does not count as an action, so "-t" alone still brings this message, on
  // stderr and without changing the exit status.
  EXPECT_NE(r.err.find("No action specified."), std::string::npos);
  EXPECT_EQ(log().find("s3cret"), std::string::npos);  // the key is never logged
}

TEST_F(Protocol, EmptyKeyStillSendsTheHeader) {
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  writeConfig(dir.path(), server.url(), "");
  runFerry({"-t"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers["authorization"], "Bearer");
}

TEST_F(Protocol, StatusOtherThan200FailsWithTheServersStatusText) {
  // Each pair is the status line sent and the text expected in the log. 201 and 204 are failures
  // too, since only 200 counts as success. "404 Gone Fishing" shows that the server's own wording
  // is passed on, while "500 " has no wording and gets the standard one.
  const std::pair<std::string, std::string> cases[] = {
      {"503 Service Unavailable", "503 Service Unavailable"},
      {"404 Gone Fishing", "404 Gone Fishing"},
      {"201 Created", "201 Created"},
      {"204 No Content", "204 No Content"},
      {"500 ", "500 Internal Server Error"},
  };
  for (const auto& [line, text] : cases) {
    // The handler takes its own copy of line, because capturing a structured binding by its plain
    // name is not portable.
    RawServer server([line = line](const RawRequest&) { return answer(line, "error page"); });
    TempDir work;
    writeConfig(work.path(), server.url());
    RunResult r = runFerry({"-t"}, work.path());
    // A failed test request leaves the exit status at 0, so the log is the place where the failure
    // shows.
    EXPECT_EQ(r.status, 0);
    // The newline after the text matters: it proves that the "error page" body is not added to the
    // message.
    EXPECT_NE(
        todaysLog(work / "logs")
            .find("[ERROR] Create test files error: create test files failed: " + text + "\n"),
        std::string::npos)
        << line << "\n"
        << todaysLog(work / "logs");
  }
}

TEST_F(Protocol, RedirectToAnotherHostDropsTheKeyForGood) {
  // The handler needs the port, which is known only once the server exists. It therefore captures
  // this variable by reference, and the value must be filled in before ferry runs.
  int port = 0;
  // 127.0.0.1 and localhost reach the same server under two host names.
  RawServer server([&port](const RawRequest& req) {
    // append(), not "literal" + std::to_string(): g++ 12 at -O2 and above warns
    // wrongly (-Wrestrict) on that form.
    const std::string self = std::string(":").append(std::to_string(port));
    if (req.target == "/files/test") return redirect(302, "http://localhost" + self + "/a");
    // This hop leads back to the host the run started on, with the same port, so a check of each
    // hop against the first URL alone would wrongly bring the key back.
    if (req.target == "/a") return redirect(307, "http://127.0.0.1" + self + "/b");
    return answer("200 OK");
  });
  port = server.port();
  writeConfig(dir.path(), server.url() + "/files", "s3cret");
  RunResult r = runFerry({"-t"}, dir.path());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer s3cret");
  EXPECT_EQ(reqs[1].headers.count("authorization"), 0u);  // localhost is another host
  EXPECT_EQ(reqs[2].headers.count("authorization"), 0u);  // and it stays dropped
  EXPECT_NE(r.out.find("Create test files finished."), std::string::npos);
}

TEST_F(Protocol, RedirectOnTheSameHostKeepsTheKey) {
  RawServer server([](const RawRequest& req) {
    // The location is a path without a host, so it is resolved against the request's URL and
    // replaces the whole path: /files/test becomes /moved, not /files/moved.
    if (req.target == "/files/test") return redirect(301, "/moved");
    return answer("200 OK");
  });
  writeConfig(dir.path(), server.url() + "/files", "s3cret");
  runFerry({"-t"}, dir.path());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/moved");
  EXPECT_EQ(reqs[1].headers["authorization"], "Bearer s3cret");
  // Following the redirect reuses the open connection rather than making a new one.
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
}

// Another port on the same host may be another service: the key stays
// behind for every kind of request, and the request still reaches it.
TEST_F(Protocol, RedirectToAnotherPortDropsTheKey) {
  // Each pair is the one request to be redirected and the log line that proves its step still
  // succeeded.
  const std::pair<std::string, std::string> kinds[] = {
      {"GET /files/test", "[INFO] Create test files finished.\n"},
      {"POST /files", "[INFO] Upload finished.\n"},
      {"GET /files", "[INFO] File saved: inbox/a\n"},
      {"GET /files/a", "[INFO] File saved: inbox/a\n"},
      {"DELETE /files/a", "[INFO] Download finished.\n"},
  };
  // Both servers answer by this function, so a redirected request gets the same answer it would
  // have had at the first server and the run can go on.
  auto serve = [](const RawRequest& req) {
    const std::string line = req.method + " " + req.target;
    if (line == "GET /files") return answer("200 OK", R"(["a"])");
    if (line == "GET /files/a") return answer("200 OK", R"("eA==")");
    return answer("200 OK");
  };
  for (const auto& [kind, outcome] : kinds) {
    // Declared before server so that it is destroyed after it: the handler below refers to other.
    RawServer other(serve);
    RawServer server([&, kind = kind](const RawRequest& req) {
      // 307 keeps the method and the path is passed on unchanged, so the request must arrive at
      // the other server exactly as kind spells it.
      if (req.method + " " + req.target == kind) return redirect(307, other.url() + req.target);
      return serve(req);
    });
    TempDir work;
    writeConfig(work.path(), server.url() + "/files", "s3cret");
    writeFile(work / "outbox/a.txt", "hello");
    ::mkdir((work / "sent").c_str(), 0755);
    // One run with all three options makes each of the five kinds of request once, so exactly one
    // of them is sent on in each round.
    runFerry({"-t", "-u", "-d"}, work.path());
    auto reqs = other.requests();
    ASSERT_EQ(reqs.size(), 1u) << kind;
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, kind);
    EXPECT_EQ(reqs[0].headers.count("authorization"), 0u) << kind;
    const std::string text = todaysLog(work / "logs");
    EXPECT_NE(text.find(outcome), std::string::npos) << kind << "\n" << text;
    EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << kind << "\n" << text;
    // The key is dropped for the redirected request only: requests made later in the same run go
    // to the first server with the key again. The loop copies each request because operator[] on
    // its headers needs a non-const object.
    for (auto req : server.requests()) {
      EXPECT_EQ(req.headers["authorization"], "Bearer s3cret") << kind;
    }
  }
}

// Only http and https are followed; a redirect elsewhere is refused before
// anything is sent.
TEST_F(Protocol, RedirectToAnotherSchemeIsRefused) {
  // "FILE" in capitals checks that the case of the scheme makes no difference to the refusal.
  for (const std::string location :
       {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/x", "FILE:///etc/passwd"}) {
    RawServer server([&location](const RawRequest&) { return redirect(302, location); });
    TempDir work;
    writeConfig(work.path(), server.url() + "/files");
    runFerry({"-t"}, work.path());
    EXPECT_NE(todaysLog(work / "logs")
                  .find("[ERROR] Create test files error: redirect to an unsupported scheme\n"),
              std::string::npos)
        << location << "\n"
        << todaysLog(work / "logs");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(Protocol, RedirectLoopStopsAfterTen) {
  RawServer server([](const RawRequest& req) {
    // The target carries the count: /files/test counts as 0 and leads to /1, then "/1" without its
    // slash reads as 1 and leads to /2, and so on without end.
    int n = req.target == "/files/test" ? 0 : std::atoi(req.target.c_str() + 1);
    return redirect(302, std::string("/").append(std::to_string(n + 1)));  // see above
  });
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runFerry({"-t"}, dir.path());
  // The first request plus ten followed redirects make 11. The last one asks for /10, and its
  // redirect to /11 is not followed.
  EXPECT_EQ(server.requests().size(), 11u);
  EXPECT_NE(log().find("Create test files error: stopped after 10 redirects"), std::string::npos);
}

TEST_F(Protocol, SeeOtherTurnsAnUploadIntoAGetAnd307KeepsTheBody) {
  RawServer server([](const RawRequest& req) {
    if (req.target == "/files") return redirect(307, "/kept");
    if (req.target == "/kept") return redirect(303, "/seen");
    return answer("200 OK");
  });
  writeConfig(dir.path(), server.url() + "/files", "k");
  writeFile(dir / "outbox/a.txt", "hello");
  ::mkdir((dir / "sent").c_str(), 0755);
  runFerry({"-u"}, dir.path());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The upload is a JSON object with the file's name and its bytes in base64. The 307 must repeat
  // it unchanged.
  const std::string body = R"({"name":"a.txt","content":"aGVsbG8="})";
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, body);
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].body, "");
  // The 200 that answers the final GET counts as the upload's success, so the file has left the
  // outbox.
  EXPECT_EQ(listDir(dir / "outbox").size(), 0u);
}

// An upload or commit sent on by a redirect is the same request: only 303
// (the server has handled it) turns it into a GET without body.
TEST_F(Protocol, RedirectsKeepTheUploadAndTheCommitSave303) {
  const std::string body = R"({"name":"a.txt","content":"aGVsbG8="})";
  // 301 and 302 are the telling cases: many HTTP clients turn a POST into a GET on them, and here
  // the method and body must survive.
  for (int code : {301, 302, 303, 307, 308}) {
    RawServer server([code](const RawRequest& req) {
      const std::string line = req.method + " " + req.target;
      if (line == "POST /files") return redirect(code, "/in");
      if (line == "GET /files") return answer("200 OK", R"(["a"])");
      if (line == "GET /files/a") return answer("200 OK", R"("eA==")");
      if (line == "DELETE /files/a") return redirect(code, "/out/a");
      return answer("200 OK");
    });
    TempDir work;
    writeConfig(work.path(), server.url() + "/files", "k");
    writeFile(work / "outbox/a.txt", "hello");
    ::mkdir((work / "sent").c_str(), 0755);
    runFerry({"-u", "-d"}, work.path());
    const bool seeOther = code == 303;
    auto reqs = server.requests();
    // The order is fixed: POST /files, its redirect, GET /files, GET /files/a, DELETE /files/a,
    // its redirect. Hence index 1 is the upload sent on and index 5 the commit sent on.
    ASSERT_EQ(reqs.size(), 6u) << code;
    EXPECT_EQ(reqs[1].method + " " + reqs[1].target, seeOther ? "GET /in" : "POST /in") << code;
    EXPECT_EQ(reqs[1].body, seeOther ? "" : body) << code;
    EXPECT_EQ(reqs[1].headers["authorization"], "Bearer k") << code;
    EXPECT_EQ(reqs[5].method + " " + reqs[5].target, seeOther ? "GET /out/a" : "DELETE /out/a")
        << code;
  }
}

TEST_F(Protocol, UrlTextIsReadAsAReference) {
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  // The space and the two bytes of the accented letter are percent-encoded, while "?" and "=" keep
  // their meaning. A hex escape in C++ takes in every hex digit that follows, so the character
  // after \xA9 must not be one.
  writeConfig(dir.path(), server.url() + "/my files/\xC3\xA9?q=1#frag");
  runFerry({"-t"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/my%20files/%C3%A9?q=1");  // "/test" fell in the fragment
}

TEST_F(Protocol, UnusableUrlsAndKeysFailBeforeAnythingIsSent) {
  // One server is shared by all the cases, so the check at the end covers every run above it.
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  const std::pair<std::string, std::string> cases[] = {
      {"", "url is missing in config.json"},
      {server.url() + "/bad%zz", "invalid URL escape \"%zz\""},
  };
  for (const auto& [url, error] : cases) {
    TempDir work;
    writeConfig(work.path(), url);
    runFerry({"-t"}, work.path());
    EXPECT_NE(todaysLog(work / "logs").find("Create test files error: " + error), std::string::npos)
        << todaysLog(work / "logs");
  }
  TempDir work;
  // The literal holds a backslash and an n, which become a line break when the config's JSON is
  // read. A header value cannot carry one.
  writeConfig(work.path(), server.url(), "line\\nbreak");
  runFerry({"-t"}, work.path());
  EXPECT_NE(todaysLog(work / "logs").find("invalid header field value for \"Authorization\""),
            std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Protocol, HttpProxyFromTheEnvironment) {
  // The proxy answers by itself and forwards nothing, so a request it records is one that ferry
  // chose to send through it.
  RawServer proxy([](const RawRequest&) { return answer("200 OK"); });
  // Names under .invalid are reserved and never resolve, so this request can succeed only through
  // the proxy.
  writeConfig(dir.path(), "http://files.example.invalid/files", "k");
  // ferry inherits this process's environment. Proxy settings from the machine that runs the tests
  // could override HTTP_PROXY or exempt the host, so they are cleared first.
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  RunResult r = runFerry({"-t"}, dir.path());
  ::unsetenv("HTTP_PROXY");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is sent the full URL as the target, not just the path.
  EXPECT_EQ(proxy.requests()[0].target, "http://files.example.invalid/files/test");
  EXPECT_NE(r.out.find("Create test files finished."), std::string::npos);

  ::setenv("NO_PROXY", "files.example.invalid", 1);
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  runFerry({"-t"}, dir.path());
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  EXPECT_EQ(proxy.requests().size(), 1u);  // went direct, and failed to resolve
}

TEST_F(Protocol, SelfSignedCertificateIsATransportFailure) {
  TempDir certs;
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
      (certs / "key.pem") + " -out " + (certs / "cert.pem") + " >/dev/null 2>&1";
  // The command's output is thrown away, so its exit status is the only sign that openssl is
  // missing or failed.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The bundled server speaks TLS with the certificate it is given.
  ExchangeServer server(certs / "storage", "k",
                        {"--cert", certs / "cert.pem", "--cert-key", certs / "key.pem"});
  writeConfig(dir.path(), server.url());
  RunResult r = runFerry({"-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The words after "error: " are libcurl's own text for a failed certificate check.
  EXPECT_NE(
      log().find("Create test files error: SSL peer certificate or SSH remote key was not OK"),
      std::string::npos)
      << log();
  // The run ends during the handshake, so no HTTP request, and with it no key, reaches the server.
  EXPECT_EQ(server.log().find("GET /files/test"), std::string::npos);
}

// The peer takes the connection and never answers the TLS handshake.
TEST_F(Protocol, SilentTlsPeerTimesOut) {
  RawServer silent([](const RawRequest&) { return std::string(); });
  // The URL says https but the server speaks plain text, so ferry waits for a handshake that never
  // comes.
  writeConfig(dir.path(), "https://127.0.0.1:" + std::to_string(silent.port()) + "/files");
  // The short-time build is used here because the full handshake timeout would hold up the test.
  RunResult r = runShortTimeFerry({"-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(log().find("[ERROR] Create test files error: TLS handshake timeout\n"),
            std::string::npos)
      << log();
}

TEST_F(Protocol, RefusedConnectionIsATransportFailure) {
  int port;
  {
    // This server exists only to obtain a free port. It is gone at the end of the block, which
    // leaves a known port with nothing listening on it.
    RawServer gone([](const RawRequest&) { return answer("200 OK"); });
    port = gone.port();
  }
  writeConfig(dir.path(), "http://127.0.0.1:" + std::to_string(port) + "/files");
  // A failure does not stop the options after it: each of the three logs its own error in the one
  // run.
  RunResult r = runFerry({"-t", "-u", "-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(log().find("[ERROR] Create test files error: Couldn't connect to server"),
            std::string::npos);
  // No outbox was made in this folder, so the upload fails on the missing directory and not on the
  // connection.
  EXPECT_NE(log().find("[ERROR] Upload error: open outbox: No such file or directory"),
            std::string::npos);
  EXPECT_NE(log().find("[ERROR] Download error: Couldn't connect to server"), std::string::npos);
}

}  // namespace
