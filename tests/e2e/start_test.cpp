// What ferry checks before it does anything else.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "raw_server.h"
#include "workspace.h"

namespace {

using namespace testing_support;

TEST(Start, RefusesALibcurlWithoutOpenSsl) {
#ifndef FERRY_WITH_GNUTLS_CURL
  GTEST_SKIP() << "no libcurl-gnutls.so.4 to link a ferry with";
#else
  TempDir dir;
  writeConfig(dir.path(), "http://127.0.0.1:9/files");
  RunResult r = run(FERRY_WITH_GNUTLS_CURL, {"-t"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ferry needs libcurl built with OpenSSL 3, but the libcurl it runs with "
                       "uses GnuTLS/"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir / "logs"));  // stopped before the log was opened
#endif
}

// Run with a libcurl that refuses the one option given.
RunResult runRefusing(CURLoption option, const std::vector<std::string>& args,
                      const std::string& dir) {
  std::vector<std::string> env = preloading(SETOPT_REFUSER);
  env.push_back("FERRY_TEST_REFUSED_OPTION=" + std::to_string(static_cast<long>(option)));
  return runFerry(args, dir, env);
}

// A libcurl that cannot restrict protocols, check certificates, hand the
// answers to ferry or let ferry watch each transfer (its stop and time
// limits) would run less safely than ferry promises: nothing runs.
TEST(Start, StopsWhenLibcurlRefusesASafetyOption) {
  const std::pair<CURLoption, std::string> cases[] = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
      {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
      {CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION"},
      {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION"},
  };
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  for (const auto& [option, name] : cases) {
    TempDir dir;
    writeConfig(dir.path(), server.url() + "/files");
    RunResult r = runRefusing(option, {"-t", "-d"}, dir.path());
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("Cannot set up the HTTP client safely: libcurl refused " + name +
                         ": An unknown option was passed in to libcurl\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(dir / "logs")) << name;
  }
  EXPECT_TRUE(server.requests().empty());
}

// An option of a single request that does not take fails that request
// before anything is sent, rather than send it with the last one's URL.
TEST(Start, RequestWhoseUrlLibcurlRefusesIsNotSent) {
  RawServer server([](const RawRequest&) { return answer("200 OK"); });
  TempDir dir;
  writeConfig(dir.path(), server.url() + "/files");
  RunResult r = runRefusing(CURLOPT_URL, {"-t"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(todaysLog(dir / "logs")
                .find("[ERROR] Create test files error: libcurl refused CURLOPT_URL: An unknown "
                      "option was passed in to libcurl\n"),
            std::string::npos)
      << todaysLog(dir / "logs");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
