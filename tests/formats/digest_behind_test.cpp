// The digest taken on a thread of its own from bytes lent where they lie:
// the same digest as taken inline whatever the pieces, also when each piece
// is overwritten as soon as it is the caller's again; never more pieces
// waiting than its bound; a start over forgets what came before. And the
// chunks a stream reads into: their digest is the stream's, whatever the
// reads, also after a start over halfway. And a piece hashed while its job
// runs beside.
#include "formats/digest_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "formats/sha256.h"

namespace {

std::string sha256Of(std::string_view text) {
  Sha256 digest;
  digest.update(text.data(), text.size());
  return digest.hex();
}

std::string noise(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 7;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return data;
}

// Each piece goes through one buffer, lent and overwritten once it is the
// caller's again: a digest that read a piece late would see the scrawl.
// Small pieces are taken at once, big ones on the thread, and a mix of
// both keeps their order.
TEST(DigestBehind, SameDigestAsInlineFromOneReusedBuffer) {
  const std::string data = noise(12 << 20);
  const std::vector<std::vector<size_t>> cuts = {
      {size_t{1} << 10}, {size_t{3} << 20}, {size_t{1} << 10, DigestBehind::kAtOnce, 300000}};
  for (const std::vector<size_t>& pieces : cuts) {
    Sha256 sum;
    DigestBehind behind(sum);
    std::vector<char> buffer(size_t{3} << 20);
    size_t next = 0;
    for (size_t at = 0; at < data.size(); ++next) {
      const size_t n = std::min(pieces[next % pieces.size()], data.size() - at);
      std::memcpy(buffer.data(), data.data() + at, n);
      behind.waitFor(behind.lend(buffer.data(), n));
      std::memset(buffer.data(), 'x', n);
      at += n;
    }
    EXPECT_EQ(behind.hex(), sha256Of(data)) << "pieces of " << pieces[0] << " first";
  }
  Sha256 sum;
  DigestBehind nothing(sum);
  EXPECT_EQ(nothing.hex(), sha256Of(""));
}

// Pieces lent without waiting for them, each from memory of its own: the
// lender is held back at the bound, and the digest has them all once it
// ends.
TEST(DigestBehind, WaitingPiecesStayWithinTheBound) {
  const std::string data = noise(16 << 20);
  const size_t piece = size_t{256} << 10;
  Sha256 sum;
  {
    DigestBehind behind(sum);
    for (size_t at = 0; at < data.size(); at += piece) {
      behind.lend(data.data() + at, piece);
      EXPECT_LE(behind.waiting(), DigestBehind::kWaiting);
    }
  }
  EXPECT_EQ(sum.hex(), sha256Of(data));
}

// A body sent again starts the digest over: only what comes after counts.
TEST(DigestBehind, ResetForgetsThePiecesBefore) {
  const std::string first = noise(1 << 20);
  const std::string second = "the second try";
  Sha256 sum;
  DigestBehind behind(sum);
  behind.lend(first.data(), first.size());
  behind.reset();
  behind.lend(second.data(), second.size());
  EXPECT_EQ(behind.hex(), sha256Of(second));
}

// Reads of every size a stream asks for, into the chunks' room, up to a
// whole chunk; a start over halfway through leaves only the second pass.
TEST(DigestedChunks, DigestIsTheStreamsWhateverTheReads) {
  const size_t chunk = size_t{192} << 10;
  const std::string data = noise(5 << 20);
  for (const size_t read : {size_t{1000}, size_t{49152}, chunk - 1, chunk}) {
    Sha256 sum;
    DigestedChunks chunks(sum, chunk);
    auto pass = [&](size_t upTo) {
      for (size_t at = 0; at < upTo;) {
        const size_t n = std::min(read, upTo - at);
        std::memcpy(chunks.room(n), data.data() + at, n);
        chunks.filled(n);
        at += n;
      }
    };
    pass(data.size() / 2 + 7);
    chunks.reset();
    pass(data.size());
    chunks.finish();
    EXPECT_EQ(sum.hex(), sha256Of(data)) << "reads of " << read;
  }
}

// Each piece's job runs once, in order, while the piece is hashed: the
// bytes the jobs wrote and the digest are the stream's, small pieces and
// big alike, and a job's failure comes back as its piece's result.
TEST(DigestWhile, JobsRunInOrderAndTheDigestIsTheStreams) {
  const std::string data = noise(6 << 20);
  for (const size_t piece : {size_t{1000}, size_t{1} << 20}) {
    Sha256 sum;
    std::string written;
    {
      DigestWhile digest(sum);
      for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        const char* bytes = data.data() + at;
        Status st = digest.update(bytes, n, [&] {
          written.append(bytes, n);
          return Status();
        });
        ASSERT_TRUE(st.ok());
      }
      const std::string last(100000, 'z');
      Status failed =
          digest.update(last.data(), last.size(), [] { return Status::error("disk full"); });
      EXPECT_EQ(failed.message(), "disk full");
    }
    EXPECT_EQ(written, data) << "pieces of " << piece;
    EXPECT_EQ(sum.hex(), sha256Of(data + std::string(100000, 'z'))) << "pieces of " << piece;
  }
}

}  // namespace
