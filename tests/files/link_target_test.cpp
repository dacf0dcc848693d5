// A path followed through its chain of links to the file it names, as a
// rewrite of config.json through a link needs: a link that leads nowhere or
// to a folder is refused as ferry's own local failure, and nothing is
// opened for it.
#include "files/link_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/folders.h"
#include "workspace.h"

namespace {

using testing_support::TempDir;

// A rewrite through a chain of links that the file layer will not follow is
// its own refusal, labelled as a local failure; nothing is opened for it.
TEST(LinkChains, RefusalsAreLocalFailures) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(::symlink("missing", (dir / "nowhere").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (dir / "toFolder").c_str()), 0);
  const struct {
    const char* link;
    std::string message;
  } cases[] = {
      {"nowhere", (dir / "nowhere") + " is a symbolic link that leads nowhere: " +
                      (dir / "missing") + ": No such file or directory; nothing changed"},
      {"toFolder", (dir / "toFolder") + " is a symbolic link to " + (dir / "folder") +
                       ", not a regular file; nothing changed"},
  };
  for (const auto& c : cases) {
    Folder folder;
    std::string name;
    Status st = openFileBehindLinks(dir / c.link, &folder, &name);
    ASSERT_FALSE(st.ok()) << c.link;
    EXPECT_EQ(st.message(), c.message);
    EXPECT_TRUE(st.is(Status::Code::LocalIo)) << c.link;
    EXPECT_FALSE(folder.isOpen()) << c.link;
  }
}

}  // namespace
