// The URL ferry requests: the configured text read as a URL reference,
// escaped where it must be and refused, with a message, where it cannot be
// used; a listed name put into it as path segments, nothing in the name
// read as URL syntax; and a URL's host as a redirect's origin is compared
// by, in lower case, without user or port.
#include "text/url.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string text;
  std::string url;    // the URL requested
  std::string error;  // or the refusal
};

TEST(RequestUrl, ReadsTheTextAsAUrlReference) {
  const Case cases[] = {
      {"http://h:8080/files/a.txt", "http://h:8080/files/a.txt", ""},
      {"http://h/files//x", "http://h/files//x", ""},  // no slash removed
      {"https://h/f/a b.txt", "https://h/f/a%20b.txt", ""},
      {"http://h/f/\xC3\xA9", "http://h/f/%C3%A9", ""},
      {"http://h/f/a\"<>\\^`{|}", "http://h/f/a%22%3C%3E%5C%5E%60%7B%7C%7D", ""},
      {"http://h/f/50%25.txt", "http://h/f/50%25.txt", ""},
      {"http://h/f/a?x=1 2&y=?", "http://h/f/a?x=1%202&y=?", ""},
      {"http://h/f/a#frag?x", "http://h/f/a", ""},
      {"HTTP://h/f", "HTTP://h/f", ""},
      {"http://h/f/%zz", "", "invalid URL escape \"%zz\""},
      {"http://h/f/%4", "", "invalid URL escape \"%4\""},
      {"http://h/f/a\nb", "", "invalid control character in URL"},
      {"http://h/f/a\x7f", "", "invalid control character in URL"},
      {"/test", "", "unsupported protocol scheme \"\""},
      {"h:80/files", "", "unsupported protocol scheme \"h\""},
      {"ftp://h/f", "", "unsupported protocol scheme \"ftp\""},
      {"http:///f", "", "no Host in request URL"},
      {"http://a b/f", "", "invalid character \" \" in host name"},
      {"http://h<x/f", "", "invalid character \"<\" in host name"},
      {"http://\xC3\xBC.example/f", "http://\xC3\xBC.example/f", ""},
      {"http:f", "", "no Host in request URL"},
  };
  for (const Case& c : cases) {
    std::string url;
    Status st = requestUrl(c.text, &url);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.text << ": " << st.message();
      EXPECT_EQ(url, c.url) << c.text;
    } else {
      EXPECT_FALSE(st.ok()) << c.text;
      EXPECT_EQ(st.message(), c.error) << c.text;
    }
  }
}

struct NameCase {
  std::string name;
  std::string url;  // after "http://h/files"
};

// The name reaches the server as listed: nothing in it is read as URL syntax,
// and the result passes requestUrl unchanged.
TEST(NameUrl, WritesTheNameAsPathSegments) {
  const NameCase cases[] = {
      {"a.txt", "/a.txt"},
      {"2025/report.pdf", "/2025/report.pdf"},
      {"A%41.txt", "/A%2541.txt"},
      {"50%.txt", "/50%25.txt"},
      {"q?x.txt", "/q%3Fx.txt"},
      {"h#1.txt", "/h%231.txt"},
      {"a b.txt", "/a%20b.txt"},
      {"caf\xC3\xA9.txt", "/caf%C3%A9.txt"},
      {"a\"<>\\^`{|}", "/a%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
      {"a\nb\x7f", "/a%0Ab%7F"},
      {std::string("a\0b", 3), "/a%00b"},
      {"/x", "//x"},
      {"a//b/", "/a//b/"},
      {"a/../b", "/a/%2E%2E/b"},
      {"./a/.", "/%2E/a/%2E"},
      {"..a/.b./...", "/..a/.b./..."},
      {"", "/"},
  };
  for (const NameCase& c : cases) {
    const std::string url = nameUrl("http://h/files", c.name);
    EXPECT_EQ(url, "http://h/files" + c.url) << c.name;
    std::string read;
    ASSERT_TRUE(requestUrl(url, &read).ok()) << c.name;
    EXPECT_EQ(read, url) << c.name;
  }
}

TEST(NameUrl, TakesTheBaseAsWritten) {
  EXPECT_EQ(nameUrl("http://h/my files/", "a?b"), "http://h/my files//a%3Fb");
  EXPECT_EQ(nameUrl("http://h/f?k=v", "a b"), "http://h/f?k=v/a%20b");
}

TEST(RequestUrl, Host) {
  EXPECT_EQ(urlHost("http://User:pw@Example.COM:80/x"), "example.com");
  EXPECT_EQ(urlHost("https://[::1]:8443/x"), "[::1]");
  EXPECT_EQ(urlHost("http://localhost"), "localhost");
}

}  // namespace
