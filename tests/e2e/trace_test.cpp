// -v, --verbose: each request and answer traced on standard error, as an
// operator debugging a partner's endpoint needs it, and never a credential
// nor a body.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/base64.h"
#include "param_name.h"
#include "raw_server.h"
#include "test_ca.h"
#include "workspace.h"

namespace {

using namespace testing_support;

const char kKey[] = "s3cret-key-42";

struct Trace : ::testing::Test {
  TempDir dir;
  std::string log() { return todaysLog(dir / "logs"); }
};

void expectHas(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

// Each hop of a redirect chain shows, with whether the key went along; the
// key itself shows nowhere, and the trace stays out of the log. -q hides
// the banner and the INFO echo, not the trace.
TEST_F(Trace, ShowsEachHopOfARedirectChainWithTheKeyMasked) {
  int port = 0;
  RawServer server([&port](const RawRequest& req) {
    const std::string self = std::string(":").append(std::to_string(port));
    if (req.target == "/files/test") return redirect(301, "/moved");
    if (req.target == "/moved") return redirect(302, "http://localhost" + self + "/a");
    return answer("200 OK", "body text never shown",
                  "X-Odd: a\x1b[31mb\r\nX-Echo: you sent " + std::string(kKey) + "\r\n");
  });
  port = server.port();
  writeConfig(dir.path(), server.url() + "/files", kKey);
  RunResult r = runFerry({"-q", "-v", "-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(server.requests().size(), 3u);
  const std::string& err = r.err;
  expectHas(err, "> GET /files/test HTTP/1.1\n");
  expectHas(err, "> Authorization: Bearer ********\n");
  expectHas(err, "< HTTP/1.1 301 Redirect\n");
  expectHas(err, "* Redirect 301 to " + server.url() + "/moved (GET), the key goes along\n");
  expectHas(err, "> GET /moved HTTP/1.1\n");
  expectHas(err, "* Redirect 302 to http://localhost:" + std::to_string(port) +
                     "/a (GET), without the key\n");
  expectHas(err, "> GET /a HTTP/1.1\n");
  expectHas(err, "< HTTP/1.1 200 OK\n");
  expectHas(err, "< X-Odd: a\\x1b[31mb\n");         // escaped like a log line
  expectHas(err, "< X-Echo: you sent ********\n");  // a server echoing the key
  expectHas(err, "* body: 0 bytes sent, 21 bytes received\n");
  EXPECT_EQ(err.find("Authorization: Bearer ********", err.find("> GET /a")), std::string::npos)
      << "the third hop went without the key";
  EXPECT_EQ(err.find("body text"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  for (const std::string& text : {r.out, r.err, log()}) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  }
  EXPECT_EQ(log().find("> GET"), std::string::npos) << log();
  EXPECT_EQ(r.out, "");
}

// The user and password of a URL and a proxy's credentials are masked
// wherever they would show: in libcurl's words about the proxy and in the
// Proxy-Authorization header.
TEST_F(Trace, MasksTheCredentialsOfUrlsAndProxies) {
  RawServer proxy([](const RawRequest&) { return answer("200 OK"); });
  writeConfig(dir.path(), "http://alice:hunter2@127.0.0.1:9/files", kKey);
  RunResult r =
      runFerry({"-v", "-t"}, dir.path(),
               {"http_proxy=http://bob:swordfish@127.0.0.1:" + std::to_string(proxy.port()),
                "no_proxy=", "NO_PROXY="});
  ASSERT_EQ(proxy.requests().size(), 1u) << r.err;
  ASSERT_EQ(proxy.requests()[0].headers.count("proxy-authorization"), 1u);
  expectHas(r.err, "> Proxy-Authorization: Basic ********\n");
  expectHas(r.err, "> Authorization: Bearer ********\n");
  for (const std::string& secret :
       {std::string("hunter2"), std::string("swordfish"), std::string(kKey),
        base64::encode("bob:swordfish"), base64::encode("alice:hunter2")}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
  }
}

// A proxy variable in each form it may take: where it names a proxy that
// works (a fake one on 127.0.0.1 that answers every request with 200),
// libcurl's trace repeats it; where libcurl cannot parse it, so does its
// error text, which reaches the log, the ledger and the console. The
// password shows nowhere.
struct ProxyCase {
  const char* name;
  std::string proxy;  // "PORT" stands for the fake proxy's port
  std::vector<std::string> secrets;
  bool works;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyCredentials : public Trace, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyCredentials, ShowNowhere) {
  const ProxyCase& c = GetParam();
  RawServer proxy([](const RawRequest&) { return answer("200 OK"); });
  std::string value = c.proxy;
  value.replace(value.find("PORT"), 4, std::to_string(proxy.port()));
  writeConfig(dir.path(), "http://127.0.0.1:9/files", kKey);
  std::filesystem::create_directories(dir / "outbox");
  std::filesystem::create_directories(dir / "sent");
  writeFile(dir / "outbox/a.txt", "x");
  const std::string ledger = dir / "ledger.jsonl";
  RunResult r = runFerry({"-v", "-u", "--ledger", ledger}, dir.path(),
                         {"http_proxy=" + value, "no_proxy=", "NO_PROXY="});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(proxy.requests().size(), c.works ? 1u : 0u) << r.err;
  expectHas(r.err, "* Uses proxy env variable http_proxy == '");
  if (!c.works) {
    expectHas(log(), "[ERROR] Failed to upload a.txt: ");
    expectHas(readFile(ledger), "\"error\":");
  }
  for (const std::string& secret : c.secrets) {
    for (const std::string& text : {r.out, r.err, log(), readFile(ledger)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProxyCredentials,
    ::testing::Values(
        ProxyCase{"without_a_scheme", "user:PASSWORD@127.0.0.1:PORT", {"PASSWORD"}, true},
        ProxyCase{"with_a_scheme", "http://user:PASSWORD@127.0.0.1:PORT", {"PASSWORD"}, true},
        ProxyCase{"encoded_password",
                  "user:PASS%40WORD@127.0.0.1:PORT",
                  {"PASS%40WORD", "PASS@WORD"},
                  true},
        ProxyCase{"unparsable", "http://user:PASSWORD@127.0.0.1:PORT:1", {"PASSWORD"}, false},
        ProxyCase{
            "unparsable_without_a_scheme", "user:PASSWORD@[127.0.0.1:PORT", {"PASSWORD"}, false},
        ProxyCase{"unparsable_with_a_blank",
                  "http://user:PASS WORD@[127.0.0.1:PORT",
                  {"PASS WORD"},
                  false}),
    ParamName());

// An upload's body shows as its size alone.
TEST_F(Trace, ShowsBodySizesNeverContent) {
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  writeConfig(dir.path(), server.url() + "/files", kKey);
  std::filesystem::create_directories(dir / "outbox");
  std::filesystem::create_directories(dir / "sent");
  const std::string content = "confidential payroll line";
  writeFile(dir / "outbox/a.txt", content);
  RunResult r = runFerry({"-v", "-u"}, dir.path());
  ASSERT_EQ(server.requests().size(), 1u);
  const size_t bodySize = server.requests()[0].body.size();
  expectHas(r.err, "> POST /files HTTP/1.1\n");
  expectHas(r.err, "* body: " + std::to_string(bodySize) + " bytes sent, 0 bytes received\n");
  EXPECT_EQ(r.err.find(base64::encode(content)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\"name\""), std::string::npos) << r.err;
}

// Whom the partner's certificate names, and the TLS version, once the
// handshake is done.
TEST_F(Trace, ShowsTheTlsVersionAndThePeersCertificate) {
  TempDir certs;
  const KeyPair ca = makeTestCa(certs.path(), "partner-ca");
  const KeyPair cert = makeServerCert(ca, certs.path(), "exchange.example");
  ExchangeServer server(dir / "storage", kKey, {"--cert", cert.cert, "--cert-key", cert.key});
  TempDir work;
  writeConfig(work.path(), server.url(), kKey);
  RunResult r = runFerry({"-v", "-t"}, work.path(), {"SSL_CERT_FILE=" + ca.cert});
  expectHas(todaysLog(work / "logs"), "[INFO] Create test files finished.\n");
  expectHas(r.err, "* TLS TLSv1.");
  expectHas(r.err, ", certificate subject /CN=exchange.example, issuer /CN=partner-ca\n");
}

}  // namespace
