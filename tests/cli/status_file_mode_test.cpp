// The status file's permissions: it is there for a reader running as
// another user, so a new one is readable by all whatever the umask, while
// one that exists keeps what its owner gave it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "param_name.h"
#include "cli/status_file.h"
#include "workspace.h"

namespace {

struct ModeCase {
  const char* name;
  mode_t umask;
  int existing;  // the mode of a file already there, -1 for none
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StatusFileMode : public ::testing::TestWithParam<ModeCase> {};

// Written twice: the second replacement must keep what the first left.
TEST_P(StatusFileMode, IsReadableByAllWhenNewAndKeptWhenReplaced) {
  const ModeCase& c = GetParam();
  testing_support::TempDir dir;
  const std::string path = dir / "ferry.prom";
  if (c.existing >= 0) {
    testing_support::writeFile(path, "");
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
  }
  RunRecord run;
  run.folder = "/srv/a";
  const mode_t saved = ::umask(c.umask);
  const Status first = writeStatusFile(path, run);
  const Status second = writeStatusFile(path, run);
  ::umask(saved);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(second.ok()) << second.message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusFileMode,
    ::testing::Values(ModeCase{"new_under_the_units_umask", 077, -1, 0644},
                      ModeCase{"new_under_a_shell_umask", 022, -1, 0644},
                      ModeCase{"new_under_a_umask_that_leaves_more", 0, -1, 0644},
                      ModeCase{"existing_private_one_stays_private", 022, 0600, 0600},
                      ModeCase{"existing_group_one_stays", 077, 0640, 0640}),
    ParamName());

}  // namespace
