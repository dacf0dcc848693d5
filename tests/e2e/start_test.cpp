// What ferry checks before it does anything else.
#include <gtest/gtest.h>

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

}  // namespace
