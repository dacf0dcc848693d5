// config.json as an operator writes it: its six keys in any case, null and
// unknown members skipped, an error that names the line and column; advice
// for an unknown or misspelt key and for a file that others may read; and
// the key written back with the other five, keeping the file's permissions
// and leaving the old file whole when the rewrite fails.
#include "formats/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "param_name.h"
#include "workspace.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// One config.json and what loading it must give. The braces of want are filled by position, in the
// order url, apiKey, inbox, outbox, sent, logDir, so a change in the order of the fields of
// Settings would shift the values in the table.
struct LoadCase {
  const char* name;
  std::string text;
  // Compared only when error is empty; the failing rows leave it as {}.
  Settings want;
  std::string error;  // empty: must load; otherwise what follows "PATH: "
};

// Has to share the namespace of LoadCase for GoogleTest to find it and name the row in a failure.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, DecodesTheFile) {
  const LoadCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "config.json", c.text);
  Settings s;
  // A marker that serves both outcomes. After a failure it must still be there; after a success it
  // must be gone even when the file has no url, since rows such as empty_object expect an empty
  // one. A load therefore replaces the whole Settings and doesn't merge into it.
  s.url = "untouched";
  Status st = loadSettings(dir / "config.json", &s);
  if (!c.error.empty()) {
    ASSERT_FALSE(st.ok());
    // The path differs with each temporary folder, so the row holds only the part after it.
    EXPECT_EQ(st.message(), (dir / "config.json") + ": " + c.error);
    EXPECT_EQ(s.url, "untouched");  // nothing is taken from a bad file
    return;
  }
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.url, c.want.url);
  EXPECT_EQ(s.apiKey, c.want.apiKey);
  EXPECT_EQ(s.inbox, c.want.inbox);
  EXPECT_EQ(s.outbox, c.want.outbox);
  EXPECT_EQ(s.sent, c.want.sent);
  EXPECT_EQ(s.logDir, c.want.logDir);
}

// Keys match by Unicode case folding: U+017F counts as s and U+212A as k. Their literals are split
// because the e that follows would be read as one more hex digit. Columns start at 1 and count
// characters, not bytes: with two é in the value the second comma is at column 13, where bytes
// would give 15. A text that ends early is reported one past its last character, as in column 12
// after the 11 characters of line two. In error_after_fields the url has been read before the
// error, yet it must not reach the caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettings,
    ::testing::Values(
        LoadCase{"all_six",
                 R"({"url":"u","apiKey":"k","inbox":"i","outbox":"o","sent":"s","logDir":"l"})",
                 {"u", "k", "i", "o", "s", "l"},
                 ""},
        LoadCase{
            "extra_members", R"({"url":"u","other":[1,{"x":2}]})", {"u", "", "", "", "", ""}, ""},
        LoadCase{"case_folded",
                 R"({"URL":"u","LogDir":"l","APIKEY":"k"})",
                 {"u", "k", "", "", "", "l"},
                 ""},
        LoadCase{"long_s_and_kelvin",
                 "{\"\xC5\xBF"
                 "ent\":\"s\",\"api\xE2\x84\xAA"
                 "ey\":\"k\"}",
                 {"", "k", "", "", "s", ""},
                 ""},
        LoadCase{
            "last_wins_across_case", R"({"url":"a","Url":"b"})", {"b", "", "", "", "", ""}, ""},
        LoadCase{"null_skipped", R"({"url":"a","url":null})", {"a", "", "", "", "", ""}, ""},
        LoadCase{"top_level_null", " null ", {}, ""}, LoadCase{"empty_object", "{}", {}, ""},
        LoadCase{"escapes_and_fffd",
                 "{\"inbox\":\"a\\u0026b\\ud800\xFF\"}",
                 {"", "", "a&b\xEF\xBF\xBD\xEF\xBF\xBD", "", "", ""},
                 ""},
        LoadCase{
            "number_key", R"({"apiKey":42})", {}, "cannot decode number as the text of \"apiKey\""},
        LoadCase{"array_top", "[]", {}, "cannot decode array as settings: an object is expected"},
        LoadCase{
            "text_top", "\"x\"", {}, "cannot decode string as settings: an object is expected"},
        LoadCase{"bom",
                 "\xEF\xBB\xBF{}",
                 {},
                 "line 1, column 1: invalid character '\\xef' looking for beginning of value"},
        LoadCase{"empty_file", "", {}, "line 1, column 1: unexpected end of JSON input"},
        LoadCase{"cut_short_on_line_two",
                 "{\n  \"url\": \"u",
                 {},
                 "line 2, column 12: unexpected end of JSON input"},
        LoadCase{"columns_count_characters",
                 "{\n\"url\": \"\xC3\xA9\xC3\xA9\",,\n}",
                 {},
                 "line 2, column 13: invalid character ',' looking for beginning of object key "
                 "string"},
        LoadCase{
            "error_after_fields",
            R"({"url":"u",})",
            {},
            "line 1, column 12: invalid character '}' looking for beginning of object key string"}),
    ParamName());

TEST(LoadSettings, AdviceNamesUnknownKeysOnceAndAFileOthersCanRead) {
  // The mode is part of the input here, because the advice depends on the file's permissions as
  // well as on its text.
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    std::vector<std::string> unknownKeys;
    bool readableByOthers;
  };
  // In the misspelt row "ulr" occurs twice but is reported once, at its first place, and "Url"
  // isn't reported since it folds to a known key. A read bit for the group or for others is enough
  // to raise the warning: 0640 and 0604 each set just one of them.
  const Case cases[] = {
      {"six keys, owner only", R"({"url":"u","LOGDIR":"l","apiKey":null})", 0600, {}, false},
      {"misspelt and repeated",
       R"({"ulr":"u","x":1,"ulr":"v","Url":"w"})",
       0600,
       {"ulr", "x"},
       false},
      {"group may read", "{}", 0640, {}, true},
      {"others may read", "{}", 0604, {}, true},
      {"owner may only read", "{}", 0400, {}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The file is written first and its mode set afterwards: chmod gives the exact bits whatever
    // the umask, and a 0400 file could no longer be opened for writing by an ordinary user.
    writeFile(dir / "config.json", c.text);
    ::chmod((dir / "config.json").c_str(), c.mode);
    Settings s;
    SettingsAdvice advice;
    Status st = loadSettings(dir / "config.json", &s, &advice);
    ASSERT_TRUE(st.ok()) << c.what << ": " << st.message();
    EXPECT_EQ(advice.unknownKeys, c.unknownKeys) << c.what;
    EXPECT_EQ(advice.readableByOthers, c.readableByOthers) << c.what;
  }
}

// The system's own reason ends the message, after the path that was tried.
TEST(LoadSettings, MissingFileNamesThePath) {
  TempDir dir;
  Settings s;
  Status st = loadSettings(dir / "config.json", &s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "open " + (dir / "config.json") + ": No such file or directory");
}

TEST(UpdateApiKey, WritesTheSixKeysIndentedAndReadsBack) {
  TempDir dir;
  // The keys are spelt in other cases and one is unknown, so the rewrite has to show that it
  // writes its own spelling and drops "extra".
  writeFile(dir / "config.json", R"({"URL":"http://h/<f>","extra":1,"logdir":"l"})");
  ::chmod((dir / "config.json").c_str(), 0640);
  Settings s;
  // The other five values reach the new file through s, so it has to be loaded before the key is
  // updated.
  ASSERT_TRUE(loadSettings(dir / "config.json", &s).ok());
  // A quote, a backslash, an ampersand and a newline: each needs an escape in the file and must
  // come back unchanged.
  const std::string key = "k\"e\\y&\n";
  ASSERT_TRUE(updateApiKeyInConfig(dir / "config.json", s, key).ok());
  // The exact bytes count: two spaces of indent, unset values written as empty texts, and no
  // newline after the closing brace.
  EXPECT_EQ(readFile(dir / "config.json"),
            "{\n"
            "  \"url\": \"http://h/\\u003cf\\u003e\",\n"
            "  \"apiKey\": \"k\\\"e\\\\y\\u0026\\n\",\n"
            "  \"inbox\": \"\",\n"
            "  \"outbox\": \"\",\n"
            "  \"sent\": \"\",\n"
            "  \"logDir\": \"l\"\n"
            "}");
  struct stat st {};
  ::stat((dir / "config.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions stay
  // A fresh Settings, so that what is compared below can only come from the file.
  Settings again;
  ASSERT_TRUE(loadSettings(dir / "config.json", &again).ok());
  EXPECT_EQ(again.apiKey, key);
  EXPECT_EQ(again.url, "http://h/<f>");
  // The folder holds nothing else, so no temporary file was left beside the new one.
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"config.json"});
}

// With no old file to take permissions from, the new one gets 0600, as it holds the key.
TEST(UpdateApiKey, NewFileIsOwnerOnly) {
  TempDir dir;
  Settings s;
  ASSERT_TRUE(updateApiKeyInConfig(dir / "config.json", s, "k").ok());
  struct stat st {};
  ::stat((dir / "config.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UpdateApiKey, FailedRewriteLeavesTheOldFile) {
  // Root passes over the folder's permission bits, so the rewrite would succeed and the test would
  // fail for no fault of the code.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  writeFile(dir / "cfg/config.json", R"({"apiKey":"old"})");
  ::chmod((dir / "cfg").c_str(), 0555);
  Settings s;
  // Mode 0555 lets the folder be read but takes no new entry, so the temporary file can't be
  // created. The status is kept and checked only once the folder is writable again, so that it can
  // be cleaned up whatever the outcome.
  Status st = updateApiKeyInConfig(dir / "cfg/config.json", s, "new");
  ::chmod((dir / "cfg").c_str(), 0755);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(readFile(dir / "cfg/config.json"), R"({"apiKey":"old"})");
  EXPECT_EQ(testing_support::listDir(dir / "cfg"), std::vector<std::string>{"config.json"});
}

// The rename fails because the target is a folder: the temporary file must
// go and the folder stay.
TEST(UpdateApiKey, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  ::mkdir((dir / "config.json").c_str(), 0755);
  Settings s;
  Status st = updateApiKeyInConfig(dir / "config.json", s, "new");
  EXPECT_FALSE(st.ok());
  // One listing checks both halves: the folder is still there under its name, and no second entry
  // stands beside it.
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"config.json"});
}

// One edit, case aside: a letter added, dropped or changed, or two
// neighbouring letters swapped. Two edits, or none, suggest nothing.
TEST(ResembledKey, FindsTheKnownKeyOneEditAway) {
  // An empty second text means no suggestion. "snet" is a single swap away from "sent", but "lur"
  // takes two edits to become "url", as do "u" and "uu". "url" and "logDir" are known already, so
  // they have nothing to resemble.
  const std::pair<const char*, const char*> cases[] = {
      {"ulr", "url"},
      {"ULR", "url"},
      {"urls", "url"},
      {"ur", "url"},
      {"uri", "url"},
      {"apikey_", "apiKey"},
      {"api_key", "apiKey"},
      {"logdri", "logDir"},
      {"LogDirs", "logDir"},
      {"outboxx", "outbox"},
      {"snet", "sent"},
      {"inbx", "inbox"},
      {"url", ""},
      {"lur", ""},
      {"", ""},
      {"uu", ""},
      {"logDir", ""},
      {"xyzzy", ""},
      {"u", ""},
      {"senders", ""},
  };
  for (const auto& [unknown, known] : cases) {
    EXPECT_EQ(resembledKey(unknown), known) << unknown;
  }
}

// An empty answer has two meanings: "inbox" is known but unset, "ulr" is no key at all. A caller
// can't tell them apart by the value.
TEST(SettingOf, GivesTheValueOfAKnownKeyOnly) {
  Settings s;
  s.url = "u";
  s.logDir = "l";
  EXPECT_EQ(settingOf(s, "url"), "u");
  EXPECT_EQ(settingOf(s, "logDir"), "l");
  EXPECT_EQ(settingOf(s, "inbox"), "");
  EXPECT_EQ(settingOf(s, "ulr"), "");
}

}  // namespace
