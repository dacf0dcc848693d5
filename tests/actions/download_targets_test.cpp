// Where a listed name may not be saved: over ferry's own files (config.json,
// the lock, the status file) or through a link that leads to one, in the
// log folder, the outbox or the sent folder wherever the inbox stands, and
// over a file that another name saved in the same run.
#include "actions/download_targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Runs in a working folder of its own: ferry's paths are relative to it.
struct DownloadTargetsTest : ::testing::Test {
  TempDir dir;
  testing_support::KeepWorkingFolder keep;  // gone before dir
  Folders folders{"inbox", "outbox", "sent", "logs"};
  void SetUp() override {
    ASSERT_NE(keep.path(), "");
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const char* folder : {"inbox", "outbox", "sent", "logs", "state"}) {
      ::mkdir(folder, 0755);
    }
    writeFile(dir / "config.json", "{}");
  }

  ListedNames names;  // what the server listed, one name per look

  // The refusal's reason, or "" when the name, listed next, may be fetched.
  std::string reason(const DownloadTargets& targets, const Folder& inbox, const std::string& name,
                     const std::string& relative) {
    names.add(name);
    Status st = targets.refusal(inbox, names.size() - 1, relative);
    if (st.ok()) return "";
    const std::string prefix = "refused file name \"" + name + "\": ";
    EXPECT_EQ(st.message().rfind(prefix, 0), 0u) << st.message();
    return st.message().substr(prefix.size());
  }
};

TEST_F(DownloadTargetsTest, OwnFilesAndFoldersWhereverTheInboxIs) {
  const std::string status = dir / "state/status.json";  // absolute, not there yet
  ::symlink(".", "inbox/here");                          // leads back into the inbox
  const std::vector<std::string> own = {"config.json", "ferry.lock", status};
  struct Case {
    const char* inbox;
    const char* relative;
    std::string reason;
  };
  const Case cases[] = {
      {"", "config.json", "it would replace ferry's own file config.json"},
      {"", "ferry.lock", "it would replace ferry's own file ferry.lock"},
      {"", "state/status.json", "it would replace ferry's own file " + status},
      {"", "logs", "it would be saved in the log folder logs"},
      {"", "logs/deeper/x", "it would be saved in the log folder logs"},
      {"", "outbox/a", "it would be saved in the outbox outbox"},
      {"", "sent/a.1", "it would be saved in the sent folder sent"},
      {"", "state/other.json", ""},
      {"", "config.json.bak", ""},
      {dir.path().c_str(), "config.json", "it would replace ferry's own file config.json"},
      {"inbox", "config.json", ""},
      {"inbox", "here/a", ""},
      {"state", "status.json", "it would replace ferry's own file " + status},
  };
  for (const Case& c : cases) {
    folders.inbox = c.inbox;
    DownloadTargets targets(folders, own, names);
    Folder inbox;
    ASSERT_TRUE(openFolder(c.inbox[0] == '\0' ? "." : c.inbox, &inbox).ok());
    EXPECT_EQ(reason(targets, inbox, c.relative, c.relative), c.reason)
        << "inbox \"" << c.inbox << "\", " << c.relative;
  }
}

// A link in ferry's place leads to the file that counts: replacing the
// link's target changes ferry's configuration as much as replacing the link.
TEST_F(DownloadTargetsTest, TheFileALinkLeadsTo) {
  writeFile(dir / "inbox/real.json", "{}");
  ::unlink("config.json");
  ASSERT_EQ(::symlink("inbox/real.json", "config.json"), 0);
  DownloadTargets targets(folders, {"config.json"}, names);
  Folder inbox;
  ASSERT_TRUE(openFolder("inbox", &inbox).ok());
  EXPECT_EQ(reason(targets, inbox, "real.json", "real.json"),
            "it would replace ferry's own file config.json");
}

TEST_F(DownloadTargetsTest, AFolderOfFerrysReachedThroughALinkInsideTheInbox) {
  folders.outbox = "inbox/out";
  ::mkdir("inbox/out", 0755);
  ASSERT_EQ(::symlink("out", "inbox/o"), 0);
  DownloadTargets targets(folders, {"config.json"}, names);
  Folder inbox;
  ASSERT_TRUE(openFolder("inbox", &inbox).ok());
  EXPECT_EQ(reason(targets, inbox, "o/x", "o/x"), "it would be saved in the outbox inbox/out");
  EXPECT_EQ(reason(targets, inbox, "o", "o"), "it would be saved in the outbox inbox/out");
  EXPECT_EQ(reason(targets, inbox, "other/x", "other/x"), "");
}

TEST_F(DownloadTargetsTest, AnInboxThatDoesNotExistYet) {
  folders.inbox = "later";
  DownloadTargets targets(folders, {"config.json"}, names);
  Folder closed;
  EXPECT_EQ(reason(targets, closed, "a", "a"), "");
  // Decided by the path alone. An inbox inside the log folder is fine: the
  // log files are not within its reach.
  folders.inbox = "logs/in";
  DownloadTargets inLogs(folders, {"config.json"}, names);
  EXPECT_EQ(reason(inLogs, closed, "a", "a"), "");
  folders.inbox = std::string(".");  // g++ 12 warns falsely (-Wrestrict) on the bare literal
  DownloadTargets dot(folders, {"config.json"}, names);
  EXPECT_EQ(reason(dot, closed, "logs/x", "logs/x"), "it would be saved in the log folder logs");
  folders.inbox = "";
  DownloadTargets here(folders, {"config.json"}, names);
  EXPECT_EQ(reason(here, closed, "/config.json", "config.json"),
            "it would replace ferry's own file config.json");
}

// Whatever the digests of the saved paths, and however many collide, a name
// is refused only by the file another name saved.
struct Digests {
  const char* name;
  SavedTargets::Digest digest;
};
void PrintTo(const Digests& digests, std::ostream* out) { *out << digests.name; }

struct OneFilePerRunTest : DownloadTargetsTest, ::testing::WithParamInterface<Digests> {};

uint64_t allTheSame(std::string_view) { return 7; }

TEST_P(OneFilePerRunTest, FromOneName) {
  ::mkdir("inbox/a", 0755);
  ::symlink("a", "inbox/l");
  DownloadTargets targets(folders, {"config.json"}, names, GetParam().digest);
  Folder inbox;
  ASSERT_TRUE(openFolder("inbox", &inbox).ok());
  Folder a;
  ASSERT_TRUE(openFolder("inbox/a", &a).ok());
  for (const char* other : {"a/x", "a/y", "z"}) {
    ASSERT_EQ(reason(targets, inbox, other, other), "");
    targets.saved(names.size() - 1, other, other[0] == 'a' ? a : inbox);
  }
  EXPECT_EQ(reason(targets, inbox, "a/b", "a/b"), "");
  targets.saved(names.size() - 1, "a/b", a);
  const std::string again = "it would replace inbox/a/b, saved from \"a/b\" in this run";
  EXPECT_EQ(reason(targets, inbox, "a/b", "a/b"), "");  // the same name again
  EXPECT_EQ(reason(targets, inbox, "/a/b", "a/b"), again);
  EXPECT_EQ(reason(targets, inbox, "l/b", "l/b"), again);
  EXPECT_EQ(reason(targets, inbox, "a/c", "a/c"), "");
  EXPECT_EQ(reason(targets, inbox, "l/c", "l/c"), "");
  EXPECT_EQ(reason(targets, inbox, "b", "b"), "");
  EXPECT_EQ(reason(targets, inbox, "//z", "z"),
            "it would replace inbox/z, saved from \"z\" in this run");
}

INSTANTIATE_TEST_SUITE_P(Digests, OneFilePerRunTest,
                         ::testing::Values(Digests{"Spread", &textDigest},
                                           Digests{"AllColliding", &allTheSame}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
