// The file layer's tests run each case twice: with the kernel's openat2 and
// O_TMPFILE, and with the fallbacks ferry uses where they are missing, so
// a fallback that drifts from the kernel's way fails here on any machine,
// not first on a user's old kernel. Replacements spans the tests of
// FileReplacement and of ReplacementGroup, so it lives here, one fixture
// for both, and file_replacement_test.cpp instantiates it once.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "files/folders.h"

namespace testing_support {

struct Platform {
  const char* name;
  bool fallbacksOnly;
};

inline void PrintTo(const Platform& p, std::ostream* os) { *os << p.name; }

class OnEachPlatform : public ::testing::TestWithParam<Platform> {
 protected:
  void SetUp() override { useFallbacksOnly(GetParam().fallbacksOnly); }
  void TearDown() override { useFallbacksOnly(false); }
};

inline const auto kPlatforms =
    ::testing::Values(Platform{"KernelFeatures", false}, Platform{"Fallbacks", true});

class Replacements : public OnEachPlatform {};

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// Runs the body with umask 0, so modes show what ferry asked for.
template <typename F>
void withoutUmask(F body) {
  mode_t old = ::umask(0);
  body();
  ::umask(old);
}

}  // namespace testing_support
