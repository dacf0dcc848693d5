// "-d" against a server on 127.0.0.1: what is saved, what is refused and
// what is committed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include "formats/base64.h"
#include "param_name.h"
#include "raw_server.h"
#include "scripted_download.h"
#include "workspace.h"

namespace {

using namespace testing_support;

struct Download : ScriptedDownload {};

TEST_F(Download, SavesThenCommitsEachFile) {
  list(R"(["a.txt", "2025/report.pdf"])");
  serve("GET /files/a.txt", answer("200 OK", R"("aGVsbG8=")"));
  serve("GET /files/2025/report.pdf", answer("200 OK", "\"UERG\\nLTE=\"\n"));
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "inbox/a.txt"), "hello");
  EXPECT_EQ(readFile(dir / "inbox/2025/report.pdf"), "PDF-1");
  EXPECT_EQ(
      server.requestLines(),
      (std::vector<std::string>{"GET /files", "GET /files/a.txt", "DELETE /files/a.txt",
                                "GET /files/2025/report.pdf", "DELETE /files/2025/report.pdf"}));
  for (const auto& req : server.requests()) EXPECT_EQ(req.connection, 1);
  EXPECT_EQ(r.out.substr(r.out.find("Downloading")),
            "Downloading file: a.txt\nFile saved: inbox/a.txt\nCommitting download of file: a.txt\n"
            "Downloading file: 2025/report.pdf\nFile saved: inbox/2025/report.pdf\n"
            "Committing download of file: 2025/report.pdf\nDownload finished.\n");
  EXPECT_EQ(listDir(dir / "inbox"), (std::vector<std::string>{"2025", "a.txt"}));
}

// Bytes that mean something in a URL are part of the name: each file is
// fetched and committed under its own name, never another's.
TEST_F(Download, NamesReachTheServerAsListed) {
  // "A%41.txt" must travel as A%2541.txt. Sent unescaped it would decode to AA.txt, the next file
  // in the list, and the wrong file would be fetched and deleted.
  const std::pair<std::string, std::string> files[] = {
      {"A%41.txt", "/files/A%2541.txt"},
      {"AA.txt", "/files/AA.txt"},
      {"q?x.txt", "/files/q%3Fx.txt"},
      {"h#1.txt", "/files/h%231.txt"},
      {"50%.txt", "/files/50%25.txt"},
      {"a b.txt", "/files/a%20b.txt"},
      {"caf\xC3\xA9.txt", "/files/caf%C3%A9.txt"},
  };
  // A length of 1 means that only the bracket is there, so the first name gets no comma before it.
  std::string listed = "[";
  std::vector<std::string> expected = {"GET /files"};
  for (const auto& [name, target] : files) {
    // Appended piece by piece: g++ 12 at -O3 warns wrongly (-Wrestrict)
    // about "literal" + a temporary string.
    listed.append(listed.size() > 1 ? "," : "").append("\"").append(name).append("\"");
    // The content is the name, so a file saved from another's URL shows.
    serve("GET " + target,
          answer("200 OK", std::string("\"").append(base64::encode(name)).append("\"")));
    expected.push_back("GET " + target);
    expected.push_back("DELETE " + target);
  }
  // The dots are sent as %2E%2E, so the request still names d/../e.txt instead of shrinking to
  // /files/e.txt on the way.
  list(listed + ",\"d/../e.txt\"]");
  serve("GET /files/d/%2E%2E/e.txt", answer("200 OK", R"("ZQ==")"));
  expected.push_back("GET /files/d/%2E%2E/e.txt");
  expected.push_back("DELETE /files/d/%2E%2E/e.txt");

  runFerry({"-d"}, dir.path());
  EXPECT_EQ(server.requestLines(), expected);
  for (const auto& [name, target] : files) EXPECT_EQ(readFile(dir / ("inbox/" + name)), name);
  EXPECT_EQ(log().find("[ERROR]"), std::string::npos) << log();
}

// A name or reason phrase cannot forge a log entry or steer the operator's
// terminal: each entry is one line, its control characters written out.
TEST_F(Download, ServerTextsStayOneLogLineEach) {
  list(R"(["ok\n2025/01/01 00:00:00 x.cpp:1 [INFO] File saved: inbox/forged", "c1\u009b[2J"])");
  serve("GET /files/c1%C2%9B%5B2J", answer("404 Gone\x1b]0;owned\x07\x1b[2J"));
  RunResult r = runFerry({"-d"}, dir.path());
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] Failed to download ok\\x0a2025/01/01 00:00:00 x.cpp:1 [INFO] "
                      "File saved: inbox/forged: refused file name"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] Failed to download c1\\u009b[2J: download failed: 404 "
                      "Gone\\x1b]0;owned\\x07\\x1b[2J\n"),
            std::string::npos)
      << text;
  // Date, time, source place and level must open each line. A line feed let through from a name
  // would leave a line that fails this pattern or raises the count below.
  const std::regex entry(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+:\\d+ \\[(INFO|ERROR)\\] [^\\x1b]*");
  size_t lines = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), entry))
        << text.substr(start, end - start);
    ++lines;
  }
  EXPECT_EQ(lines, 5u);  // downloading and failure, twice; download finished
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // C2 9B is U+009B in UTF-8, which some terminals take as the start of a control sequence.
  EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos);
}

TEST_F(Download, ReplacesAnExistingFileRemovesLeftoversAndSavesNullAsEmpty) {
  writeFile(dir / "inbox/a.txt", "old content that is longer");
  // Sixteen hexadecimal digits mark a leftover of ferry's, which is removed in subfolders too.
  // "notours" does not have that form, so that file must survive.
  writeFile(dir / "inbox/.ferry-0123456789abcdef.tmp", "left by a run that was killed");
  writeFile(dir / "inbox/sub/.ferry-fedcba9876543210.tmp", "left by a run that was killed");
  writeFile(dir / "inbox/.ferry-notours.tmp", "somebody else's");
  ::chmod((dir / "inbox/a.txt").c_str(), 0640);
  list(R"(["a.txt","empty"])");
  serve("GET /files/a.txt", answer("200 OK", R"("bmV3")"));
  serve("GET /files/empty", answer("200 OK", "null"));
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(readFile(dir / "inbox/a.txt"), "new");
  struct stat st {};
  ::stat((dir / "inbox/a.txt").c_str(), &st);
  // The new content arrives in a replacement file, yet the mode 0640 of the old one is kept.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(exists(dir / "inbox/empty"));
  EXPECT_EQ(readFile(dir / "inbox/empty"), "");
  // One list, two fetches and two deletes: the file saved from null is committed like any other.
  EXPECT_EQ(server.requests().size(), 5u);  // both committed
  EXPECT_EQ(listDir(dir / "inbox"),
            (std::vector<std::string>{".ferry-notours.tmp", "a.txt", "empty", "sub"}));
  EXPECT_EQ(listDir(dir / "inbox/sub"), std::vector<std::string>{});
}

TEST_F(Download, EmptyListsOnlyFinish) {
  // The last body shows that text after a complete null is ignored.
  for (const std::string body : {"[]", "null", " null trailing"}) {
    TempDir work;
    writeConfig(work.path(), server.url() + "/files");
    list(body);
    RunResult r = runFerry({"-d"}, work.path());
    // "Download" is also how "Downloading file" begins, so a match on the closing line alone
    // proves that no file was announced before it.
    EXPECT_EQ(r.out.substr(r.out.find("Download")), "Download finished.\n") << body;
  }
}

TEST_F(Download, BadListFailsTheAction) {
  // The second list has a good name before the bad entry: one bad entry spoils the whole list. In
  // the fourth, a byte order mark is not skipped, so its first byte is the error at offset 0.
  const std::pair<std::string, std::string> cases[] = {
      {answer("200 OK", R"({"a":1})"), "cannot decode object as a list of file names"},
      {answer("200 OK", R"(["a", 1])"), "cannot decode number as a file name"},
      {answer("200 OK", ""), "unexpected end of JSON input"},
      {answer("200 OK", "\xEF\xBB\xBF[]"),
       "invalid character '\\xef' looking for beginning of value at offset 0"},
      {answer("403 Forbidden"), "list download failed: 403 Forbidden"},
  };
  for (const auto& [raw, error] : cases) {
    TempDir work;
    writeConfig(work.path(), server.url() + "/files");
    serve("GET /files", raw);
    // Scripted so that a fetch of "a" would succeed; the check after the loop shows that it is not
    // even tried.
    serve("GET /files/a", answer("200 OK", "\"QQ==\""));
    RunResult r = runFerry({"-d"}, work.path());
    // A failed action is reported in the log; the exit status stays 0.
    EXPECT_EQ(r.status, 0);
    const std::string log = todaysLog(work / "logs");
    EXPECT_NE(log.find("[ERROR] Download error: " + error + ".\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Download finished."), std::string::npos);
    EXPECT_FALSE(exists(work / "inbox"));
  }
  for (const auto& line : server.requestLines()) EXPECT_EQ(line, "GET /files");
}

// The url goes out as written: a 404 for the list from a url that ends in
// "/" says so, after the answer's own text; other answers, and other urls,
// have none.
struct ListUrlCase {
  const char* name;
  const char* url;         // after the server's address
  const char* listAnswer;  // the status line of the answer to "GET " + url
  std::string error;
};

void PrintTo(const ListUrlCase& c, std::ostream* os) { *os << c.name; }

class ListUrl : public Download, public ::testing::WithParamInterface<ListUrlCase> {};

TEST_P(ListUrl, A404OnATrailingSlashSaysTheUrlIsUsedAsWritten) {
  const ListUrlCase& c = GetParam();
  writeConfig(dir.path(), server.url() + c.url);
  serve(std::string("GET ") + c.url, answer(c.listAnswer));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d"}, std::vector<std::string>{"-n", "-d"}}) {
    RunResult r = runFerry(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Download error: " + c.error + ".\n"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ListUrl,
    ::testing::Values(
        ListUrlCase{"trailing_slash_404", "/files/", "404 Not Found",
                    "list download failed: 404 Not Found (the url of config.json is used as "
                    "written, its trailing slash included)"},
        ListUrlCase{"no_trailing_slash_404", "/files", "404 Not Found",
                    "list download failed: 404 Not Found"},
        ListUrlCase{"trailing_slash_403", "/files/", "403 Forbidden",
                    "list download failed: 403 Forbidden"}),
    ParamName());

TEST_F(Download, RefusedNamesAreNeitherFetchedNorCommitted) {
  list(R"(["../x", "a/../../x", "", ".", null, "/x", "ok\nname"])");
  // The request keeps both slashes, since the name on the server is "/x", while the file is saved
  // as inbox/x.
  serve("GET /files//x", answer("200 OK", R"("eA==")"));
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files//x", "DELETE /files//x"}));
  EXPECT_EQ(readFile(dir / "inbox/x"), "x");
  // This is where "../x" would land, one level above the inbox.
  EXPECT_FALSE(exists(dir / "x"));
  EXPECT_NE(log().find("[ERROR] Failed to download ../x: refused file name \"../x\""),
            std::string::npos);
  EXPECT_NE(log().find("[ERROR] Failed to download : refused file name \"\""), std::string::npos);
}

// No file system takes such a name; the log shows its head and length.
TEST_F(Download, OverlongNameIsRefusedAndShownCut) {
  const std::string name(5000, 'n');
  list("[\"" + name + "\", \"ok\"]");
  serve("GET /files/ok", answer("200 OK", R"("eA==")"));
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/ok", "DELETE /files/ok"}));
  // The cut keeps the first 200 bytes and gives the full length, here 5000.
  const std::string shown = std::string(200, 'n') + "... (5000 bytes)";
  EXPECT_NE(log().find("[INFO] Downloading file: " + shown + "\n"), std::string::npos) << log();
  EXPECT_NE(log().find("[ERROR] Failed to download " + shown +
                       ": refused file name: longer than 4096 bytes\n"),
            std::string::npos)
      << log();
  // A run of 201 anywhere in the log would mean that some message showed the name uncut.
  EXPECT_EQ(log().find(std::string(201, 'n')), std::string::npos);
}

// A list of bad names must not flood the log: the first 100 are logged,
// the rest only counted after the last file.
TEST_F(Download, RefusedNamesPastTheHundredthAreCounted) {
  // 150 bad names and the null make 151 refusals. The log gets r0 to r99, and the other 51 are
  // r100 to r149 and the null.
  std::string listed = "[";
  for (int i = 0; i < 150; ++i) listed.append("\"../r").append(std::to_string(i)).append("\",");
  list(listed + "\"ok\", null]");
  serve("GET /files/ok", answer("200 OK", R"("eA==")"));
  RunResult r = runFerry({"-d"}, dir.path());
  const std::string text = log();
  // Counts matches in the whole log, moving on one character after each.
  auto count = [&text](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[INFO] Downloading file: ../r"), 100u);
  EXPECT_EQ(count("[ERROR] Failed to download ../r"), 100u);
  EXPECT_NE(text.find("[ERROR] Failed to download ../r99: refused file name"), std::string::npos);
  EXPECT_EQ(text.find("../r100"), std::string::npos);
  // The good name is handled as ever; the count comes after the last file.
  EXPECT_EQ(readFile(dir / "inbox/ok"), "x");
  EXPECT_NE(r.out.find("Committing download of file: ok\n"
                       "51 more refused names not logged\nDownload finished.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(text.find("[ERROR] 51 more refused names not logged\n"), std::string::npos);
}

// A million nulls (a 5 MB list) once wrote nearly 200 MB of log.
TEST_F(Download, MillionNullsWriteLittleLog) {
  // The first null is already there, so the loop adds 999999 more. With 100 of the million logged,
  // 999900 remain to be counted.
  std::string listed = "[null";
  for (int i = 1; i < 1000000; ++i) listed += ",null";
  list(listed + "]");
  RunResult r = runFerry({"-d"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string text = log();
  // The limit is 100 KiB, or 102400 bytes.
  EXPECT_LT(text.size(), size_t{100} << 10);
  EXPECT_NE(text.find("[ERROR] 999900 more refused names not logged\n"), std::string::npos);
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /files"});
}

// A listed name in the form of ferry's temporary files would be removed as
// a leftover by the next run.
TEST_F(Download, NameOfATemporaryFileIsRefused) {
  // The form is refused in a subfolder as well, because leftovers are removed there too.
  list(R"([".ferry-0123456789abcdef.tmp", "a/.ferry-0123456789abcdef.tmp"])");
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /files"});
  EXPECT_NE(log().find("[ERROR] Failed to download .ferry-0123456789abcdef.tmp: refused file name "
                       ".ferry-0123456789abcdef.tmp: ferry keeps its temporary files under such "
                       "names\n"),
            std::string::npos)
      << log();
}

// The temporary file must not need a longer name than the file itself.
TEST_F(Download, NameAtTheFileSystemsLimitIsSaved) {
  // 255 bytes is the usual Linux limit for one file name, so a temporary name made by adding to
  // this one could not be created.
  const std::string name(255, 'n');
  list("[\"" + name + "\"]");
  serve("GET /files/" + name, answer("200 OK", R"("eA==")"));
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(readFile(dir / ("inbox/" + name)), "x");
  // The last request is the commit, which is sent only after the file was saved.
  EXPECT_EQ(server.requestLines().back(), "DELETE /files/" + name);
}

TEST_F(Download, ModesAndLinksInTheInbox) {
  writeFile(dir / "elsewhere/passwd", "the real one");
  ::chmod((dir / "elsewhere/passwd").c_str(), 04755);
  ::mkdir((dir / "inbox").c_str(), 0755);
  ::symlink((dir / "elsewhere/passwd").c_str(), (dir / "inbox/tool").c_str());
  ::symlink((dir / "elsewhere").c_str(), (dir / "inbox/out").c_str());
  list(R"(["new.txt", "tool", "out/planted"])");
  for (const std::string name : {"new.txt", "tool", "out/planted"}) {
    serve("GET /files/" + name, answer("200 OK", R"("c2VydmVy")"));
  }
  mode_t old = ::umask(0);
  runFerry({"-d"}, dir.path());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "inbox/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The link is replaced by a plain file, not followed to its target.
  ASSERT_EQ(::lstat((dir / "inbox/tool").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(readFile(dir / "elsewhere/passwd"), "the real one");
  // Nothing is saved through a link that leads out of the inbox.
  EXPECT_FALSE(exists(dir / "elsewhere/planted"));
  EXPECT_NE(log().find("[ERROR] Failed to download out/planted: open inbox/out: a symbolic link "
                       "leads out of inbox\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(server.requestLines(),
            (std::vector<std::string>{"GET /files", "GET /files/new.txt", "DELETE /files/new.txt",
                                      "GET /files/tool", "DELETE /files/tool",
                                      "GET /files/out/planted"}));
}

TEST_F(Download, BadAnswersAreNotSavedOrCommitted) {
  // The offsets count within the decoded JSON text, not the body: "QQ" lacks its padding, so the
  // error is at 2, just past its end.
  const std::pair<std::string, std::string> cases[] = {
      {R"("QQ")", "illegal base64 data at input byte 2"},
      {R"("QQ==QQ==")", "illegal base64 data at input byte 4"},
      {R"("Q Q==")", "illegal base64 data at input byte 1"},
      {"42", "cannot decode number as a text at offset 0"},
      {"", "unexpected end of JSON input"},
      {"\"QUJD", "unexpected end of JSON input"},
  };
  for (const auto& [body, error] : cases) {
    // A folder for each case gives each a log and an inbox of its own, so nothing carries over
    // from the case before.
    TempDir work;
    writeConfig(work.path(), server.url() + "/files");
    writeFile(work / "inbox/f", "precious");
    list(R"(["f"])");
    serve("GET /files/f", answer("200 OK", body));
    runFerry({"-d"}, work.path());
    const std::string log = todaysLog(work / "logs");
    EXPECT_NE(log.find("[ERROR] Failed to download f: " + error + "\n"), std::string::npos) << log;
    EXPECT_EQ(readFile(work / "inbox/f"), "precious");
    EXPECT_EQ(listDir(work / "inbox"), std::vector<std::string>{"f"});  // no temporary left
  }
  // rfind with position 0 returns 0 only when the line begins with DELETE.
  for (const auto& line : server.requestLines()) EXPECT_NE(line.rfind("DELETE", 0), 0u) << line;
}

TEST_F(Download, ConnectionCutMidBodyLeavesNoFileAndNoCommit) {
  list(R"(["big", "new"])");
  // The header promises 100000 bytes and 5 arrive. QUJD is a whole base64 group, so content may
  // already have been decoded when the connection ends, and it must not count as a file.
  const std::string partial =
      "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n\"QUJD";
  serve("GET /files/big", partial);
  serve("GET /files/new", partial);
  writeFile(dir / "inbox/big", "old");
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(readFile(dir / "inbox/big"), "old");
  // "new" must not appear, and neither may a temporary file of either download.
  EXPECT_EQ(listDir(dir / "inbox"), std::vector<std::string>{"big"});
  for (const auto& line : server.requestLines()) EXPECT_NE(line.rfind("DELETE", 0), 0u) << line;
  EXPECT_NE(log().find("[ERROR] Failed to download big: Transferred a partial file"),
            std::string::npos)
      << log();
}

TEST_F(Download, CommitFailureKeepsTheSavedFile) {
  list(R"(["a"])");
  serve("GET /files/a", answer("200 OK", R"("eA==")"));
  // Even a 204 counts as a failed delete. The file is kept and the run still finishes.
  serve("DELETE /files/a", answer("204 No Content"));
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(readFile(dir / "inbox/a"), "x");
  EXPECT_NE(
      log().find("[ERROR] Failed to delete a after download: deleting failed: 204 No Content\n"),
      std::string::npos);
  EXPECT_NE(log().find("Download finished."), std::string::npos);
}

TEST_F(Download, NameListedTwiceIsFetchedTwice) {
  std::atomic<int> fetches = 0;  // counted on the server's thread
  // The fixture's server gives the same answer to each repeat of a request. This one answers the
  // first fetch with the content and the second with a 404.
  RawServer once([&fetches](const RawRequest& req) {
    if (req.target == "/files") return answer("200 OK", R"(["a","a"])");
    if (req.method == "GET")
      return ++fetches == 1 ? answer("200 OK", R"("eA==")") : answer("404 Not Found");
    return answer("200 OK");
  });
  // Points ferry at this server instead of the fixture's.
  writeConfig(dir.path(), once.url() + "/files");
  runFerry({"-d"}, dir.path());
  EXPECT_EQ(fetches, 2);
  // Only the fetch that worked is committed, and the failed second one leaves the saved file as it
  // was.
  EXPECT_EQ(once.countRequests("DELETE"), 1);
  EXPECT_NE(log().find("Failed to download a: download failed: 404 Not Found"), std::string::npos);
  EXPECT_EQ(readFile(dir / "inbox/a"), "x");
}

TEST_F(Download, UnwritableTargetIsAWriteFailure) {
  list(R"(["a/b"])");
  serve("GET /files/a/b", answer("200 OK", R"("eA==")"));
  writeFile(dir / "inbox/a", "a file where a folder should be");
  runFerry({"-d"}, dir.path());
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] Failed to write inbox/a/b: open inbox/a: Not a directory\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] Failed to download a/b: open inbox/a: Not a directory\n"),
            std::string::npos);
  for (const auto& line : server.requestLines()) EXPECT_NE(line.rfind("DELETE", 0), 0u) << line;
}

// An inbox that can take no file would have every listed file fetched in
// full on every run: after the list, the download fails as a whole. A
// missing inbox is judged at the folder where it would be made. A
// read-only mount holds for root too.
TEST_F(Download, InboxThatCanTakeNoFileFetchesNothing) {
  // In the second case neither new nor inbox exists, so the nearest existing folder, ro, decides.
  const struct {
    const char* inbox;
    const char* mounted;
  } cases[] = {{"inbox", "inbox"}, {"ro/new/inbox", "ro"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inbox);
    TempDir work;
    writeConfig(work.path(), server.url() + "/files", "k", c.inbox);
    ::mkdir((work / c.mounted).c_str(), 0755);
    list(R"(["a.txt", "b.txt"])");
    serve("GET /files/a.txt", answer("200 OK", R"("eA==")"));
    // Mounted only after the configuration and the folder were made. Declared after work, so it is
    // destroyed before the folder is.
    ReadOnlyMount readOnly(work / c.mounted);
    // Skipping returns from the whole test, so the other case is not tried either.
    if (!readOnly.error().empty()) GTEST_SKIP() << readOnly.error();
    // Both cases talk to the fixture's server, so only the requests after this count belong to
    // this run.
    const size_t before = server.requestLines().size();
    RunResult r = runFerry({"-d"}, work.path());
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = server.requestLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>{"GET /files"});
    EXPECT_NE(r.out.find(std::string("Download error: cannot save files in the inbox ") + c.inbox +
                         ": Read-only file system; 2 files left for the next run.\n"),
              std::string::npos)
        << r.out;
  }
}

// A big file is synced on another thread while it is written, and the
// writeback of each stretch started there before its sync. A sync or a
// writeback start that failed there fails the file, although the final
// fsync, which the kernel no longer tells of the lost write, succeeds: the
// file is neither saved nor committed. With syncs that work, the same file
// arrives whole.
TEST_F(Download, BigFileIsSavedOnlyIfEverySyncWorked) {
  std::string content(40 << 20, '\0');  // more than one step between syncs
  uint32_t x = 12345;
  for (char& c : content) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  list(R"(["big.bin", "small.txt"])");
  serve("GET /files/big.bin",
        answer("200 OK", std::string("\"").append(base64::encode(content)).append("\"")));
  serve("GET /files/small.txt", answer("200 OK", R"("eA==")"));
  for (const char* failing : {"fdatasync", "sync_file_range"}) {
    SCOPED_TRACE(failing);
    const int deletesBefore = server.countRequests("DELETE");
    std::vector<std::string> env = preloading(SYNC_FAILER);
    env.push_back(std::string("FERRY_TEST_FAILING=") + failing);
    RunResult failed = runFerry({"-d"}, dir.path(), env);
    EXPECT_NE(log().find("[ERROR] Failed to write inbox/big.bin: sync inbox/big.bin: "
                         "Input/output error\n"),
              std::string::npos)
        << failed.out;
    EXPECT_EQ(listDir(dir / "inbox"), std::vector<std::string>{"small.txt"});
    EXPECT_EQ(server.countRequests("DELETE") - deletesBefore, 1);  // small.txt's alone
    std::filesystem::remove_all(dir / "logs");
  }

  RunResult saved = runFerry({"-d"}, dir.path());
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_TRUE(readFile(dir / "inbox/big.bin") == content) << "the saved file differs";
}

}  // namespace
