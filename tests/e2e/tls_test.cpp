// https against servers whose certificates come from CAs made in the test:
// which CAs ferry trusts, and that nothing leaves TLS on a redirect.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "raw_server.h"
#include "test_ca.h"
#include "workspace.h"

namespace {

using namespace testing_support;

struct Tls : ::testing::Test {
  TempDir dir;
  TempDir certs;
  KeyPair partnerCa = makeTestCa(certs.path(), "partner-ca");
  KeyPair otherCa = makeTestCa(certs.path(), "other-ca");
  KeyPair serverCert = makeServerCert(partnerCa, certs.path(), "server");
  std::string log() { return todaysLog(dir / "logs"); }
};

struct TrustCase {
  const char* what;
  std::string certFile;
  std::string certDir;
  std::string error;  // "" when the request must succeed
};

TEST_F(Tls, SslCertFileAndDirReplaceTheSystemsCas) {
  const std::string partnerDir = makeCertDir(partnerCa.cert, certs / "partner");
  const std::string otherDir = makeCertDir(otherCa.cert, certs / "other");
  const std::string untrusted = "SSL peer certificate or SSH remote key was not OK";
  const TrustCase cases[] = {
      {"the system's CAs only", "", "", untrusted},
      {"the partner CA's file", partnerCa.cert, "", ""},
      {"another CA's file", otherCa.cert, "", untrusted},
      {"a folder with the partner CA", "", partnerDir, ""},
      {"a folder with another CA", "", otherDir, untrusted},
      {"both, the partner CA in the folder", otherCa.cert, partnerDir, ""},
      {"a file that is missing", certs / "missing.pem", "", "Problem with the SSL CA cert"},
  };
  ExchangeServer server(dir / "storage", "k",
                        {"--cert", serverCert.cert, "--cert-key", serverCert.key});
  for (const TrustCase& c : cases) {
    TempDir work;
    writeConfig(work.path(), server.url());
    RunResult r =
        runFerry({"-t"}, work.path(), {"SSL_CERT_FILE=" + c.certFile, "SSL_CERT_DIR=" + c.certDir});
    const std::string text = todaysLog(work / "logs");
    if (c.error.empty()) {
      EXPECT_NE(text.find("[INFO] Create test files finished.\n"), std::string::npos)
          << c.what << "\n"
          << text;
    } else {
      EXPECT_NE(text.find("[ERROR] Create test files error: " + c.error), std::string::npos)
          << c.what << "\n"
          << text;
    }
  }
}

// The key and a file's content would go out in clear text.
TEST_F(Tls, RedirectFromHttpsToHttpIsRefused) {
  RawServer plain([](const RawRequest&) { return answer("200 OK", "[]"); });
  httplib::SSLServer secure(serverCert.cert.c_str(), serverCert.key.c_str());
  const int port = secure.bind_to_any_port("127.0.0.1");
  const std::string self = "https://localhost:" + std::to_string(port);
  secure.Get("/files/test", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url() + "/test", 302);
  });
  secure.Post("/files", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url() + "/files", 301);
  });
  // Redirects that stay on https are still followed.
  secure.Get("/files", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(self + "/list", 302);
  });
  secure.Get("/list", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  std::thread listening([&] { secure.listen_after_bind(); });

  writeConfig(dir.path(), "https://127.0.0.1:" + std::to_string(port) + "/files", "s3cret");
  writeFile(dir / "outbox/a.txt", "hello");
  ::mkdir((dir / "sent").c_str(), 0755);
  RunResult r = runFerry({"-t", "-u", "-d"}, dir.path(), {"SSL_CERT_FILE=" + partnerCa.cert});
  secure.stop();
  listening.join();

  EXPECT_TRUE(plain.requests().empty());
  EXPECT_NE(log().find("[ERROR] Create test files error: redirect from https to http refused\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("[ERROR] Failed to upload a.txt: redirect from https to http refused\n"),
            std::string::npos);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a.txt"});
  EXPECT_NE(log().find("[INFO] Download finished.\n"), std::string::npos);
}

// Moving an http url on port 80 to https on port 443 of the same host is
// the usual upgrade, and the key goes along; to any other https port it
// does not. Needs ports 80 and 443 of 127.0.0.1 (root or a capability).
TEST_F(Tls, UpgradeToHttpsOnItsPortKeepsTheKey) {
  httplib::SSLServer standard(serverCert.cert.c_str(), serverCert.key.c_str());
  httplib::SSLServer other(serverCert.cert.c_str(), serverCert.key.c_str());
  httplib::Server plain;
  if (!plain.bind_to_port("127.0.0.1", 80) || !standard.bind_to_port("127.0.0.1", 443)) {
    GTEST_SKIP() << "ports 80 and 443 of 127.0.0.1 are not free to this test";
  }
  const int otherPort = other.bind_to_any_port("127.0.0.1");
  std::mutex mutex;
  std::vector<std::string> keys;  // the Authorization each https server saw
  for (httplib::SSLServer* server : {&standard, &other}) {
    server->Get("/files/test", [&](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex);
      keys.push_back(req.get_header_value("Authorization"));
    });
  }
  std::string target;
  plain.Get("/files/test", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target, 301);
  });
  std::thread threads[] = {std::thread([&] { plain.listen_after_bind(); }),
                           std::thread([&] { standard.listen_after_bind(); }),
                           std::thread([&] { other.listen_after_bind(); })};
  const std::pair<std::string, std::string> cases[] = {
      {"https://127.0.0.1/files/test", "Bearer s3cret"},
      {"https://127.0.0.1:" + std::to_string(otherPort) + "/files/test", ""},
  };
  for (const auto& [to, key] : cases) {
    target = to;
    keys.clear();
    TempDir work;
    writeConfig(work.path(), "http://127.0.0.1/files", "s3cret");
    runFerry({"-t"}, work.path(), {"SSL_CERT_FILE=" + partnerCa.cert});
    EXPECT_NE(todaysLog(work / "logs").find("[INFO] Create test files finished.\n"),
              std::string::npos)
        << to << "\n"
        << todaysLog(work / "logs");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(keys, std::vector<std::string>{key}) << to;
  }
  for (httplib::Server* server :
       {static_cast<httplib::Server*>(&plain), static_cast<httplib::Server*>(&standard),
        static_cast<httplib::Server*>(&other)}) {
    server->stop();
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
