// The upload's body, read from the file as the client asks for it: the
// record with the length announced before it is sent, whatever the file's
// size and the pieces asked for; a file that grows or shrinks meanwhile
// fails the upload; and the checksum is the file's, also when the body is
// sent again.
#include "exchange/upload_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "workspace.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Reads the whole body through the client's interface, in pieces of the
// given size.
std::string drain(http::BodySource& source, size_t piece, Status* error) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    size_t n = source.read(buf.data(), piece, error);
    if (!error->ok() || n == 0) return out;
    out.append(buf.data(), n);
  }
}

// The file at path, opened for reading for as long as the test needs it.
struct OpenFile {
  int fd;
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() { ::close(fd); }
};

std::string randomBytes(size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(UploadBody, ProducesTheRecordWithTheAnnouncedLength) {
  TempDir dir;
  // Sizes around the reader's chunk, so the last group and padding vary.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{196607}, size_t{196608},
                      size_t{196610}, size_t{500000}}) {
    const std::string data = randomBytes(size);
    writeFile(dir / "a&b.bin", data);
    OpenFile file(dir / "a&b.bin");
    UploadBody body;
    startUploadBody(file.fd, data.size(), dir / "a&b.bin", &body);
    http::BodySource source = uploadSource(body);
    const std::string want =
        "{\"name\":\"a\\u0026b.bin\",\"content\":\"" + base64::encode(data) + "\"}";
    EXPECT_EQ(source.length, want.size());
    for (size_t piece : {size_t{7}, size_t{65536}}) {
      ASSERT_TRUE(source.rewind().ok());
      Status error;
      EXPECT_EQ(drain(source, piece, &error), want) << "size " << size << " piece " << piece;
      EXPECT_TRUE(error.ok()) << error.message();
    }
  }
}

TEST(UploadBody, FailsWhenTheFileChangesSize) {
  TempDir dir;
  writeFile(dir / "f", std::string(1000, 'x'));
  OpenFile file(dir / "f");
  UploadBody body;
  startUploadBody(file.fd, 1000, dir / "f", &body);
  http::BodySource source = uploadSource(body);
  writeFile(dir / "f", std::string(2000, 'x'));  // grows after the length was announced
  Status error;
  drain(source, 4096, &error);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.message(), (dir / "f") + " changed size while it was being sent");

  writeFile(dir / "f", std::string(10, 'x'));  // and shrinks
  ASSERT_TRUE(source.rewind().ok());
  error = Status();
  drain(source, 4096, &error);
  EXPECT_FALSE(error.ok());
}

// A file that grew past its claimed size is caught by a look past its end,
// unless the caller vouches that nobody could write to it; then the body is
// the claimed bytes, and nothing past them is read.
TEST(UploadBody, LooksPastTheEndUnlessTheSizeIsHeld) {
  struct Case {
    const char* name;
    bool asked;
    bool held;
  };
  for (const Case& c :
       {Case{"not asked", false, false}, Case{"not held", true, false}, Case{"held", true, true}}) {
    TempDir dir;
    writeFile(dir / "f", std::string(1000, 'x'));
    OpenFile file(dir / "f");
    UploadBody body;
    startUploadBody(file.fd, 1000, dir / "f", &body);
    int asked = 0;
    if (c.asked) {
      body.sizeHeld = [&] {
        ++asked;
        return c.held;
      };
    }
    http::BodySource source = uploadSource(body);
    writeFile(dir / "f", std::string(1001, 'x'));  // one byte more than claimed
    Status error;
    const std::string sent = drain(source, 4096, &error);
    EXPECT_EQ(asked, c.asked ? 1 : 0) << c.name;
    if (c.held) {
      EXPECT_TRUE(error.ok()) << c.name << ": " << error.message();
      EXPECT_EQ(sent,
                "{\"name\":\"f\",\"content\":\"" + base64::encode(std::string(1000, 'x')) + "\"}");
    } else {
      EXPECT_EQ(error.message(), (dir / "f") + " changed size while it was being sent") << c.name;
    }
  }
}

// The checksum taken while the body is read is the file's, whatever the
// pieces the client asks for, and a body sent again does not count its
// bytes twice.
TEST(UploadBody, DigestTakesTheFileOnceAsItIsRead) {
  TempDir dir;
  const std::string data = randomBytes(500000);
  writeFile(dir / "f.bin", data);
  Sha256 whole;
  whole.update(data.data(), data.size());
  OpenFile file(dir / "f.bin");
  UploadBody body;
  Sha256 digest;
  startUploadBody(file.fd, data.size(), dir / "f.bin", &body);
  body.digest = &digest;
  http::BodySource source = uploadSource(body);
  Status error;
  std::string part(1000, '\0');
  source.read(part.data(), part.size(), &error);  // a first try, cut short
  ASSERT_TRUE(source.rewind().ok());
  drain(source, 7, &error);
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(digest.hex(), whole.hex());
}
}  // namespace
