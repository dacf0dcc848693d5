// A SHA-256 taken beside the other work on a file's bytes (an upload's
// encoding, a download's write), on another thread, so that hashing a big
// file overlaps with that work instead of adding to it.
//
// The bytes are never copied: each piece is hashed where it lies, and its
// owner leaves it as it is until the digest has taken it. Only a few pieces
// wait at a time, so a hasher slower than the stream holds the stream back
// rather than gathering it; the memory is the owner's own buffers, whatever
// the file's size. DigestBehind hashes the pieces lent to it on a thread of
// its own, DigestedChunks gives a stream the chunks to read into for it,
// and DigestWhile hashes on the caller's thread while the other work on the
// same piece runs on its own.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.h"
#include "formats/sha256.h"

class DigestBehind {
 public:
  // Counts the pieces lent: the piece lent as the nth has ticket n.
  using Ticket = uint64_t;

  // Pieces lent and not yet taken, at most; lending one more waits.
  static constexpr size_t kWaiting = 4;
  // A piece smaller than this, lent while none waits, is taken at once on
  // the caller's thread: a small file starts no thread, and costs no
  // hand-over.
  static constexpr size_t kAtOnce = size_t{64} << 10;

  // Adds to digest, which outlives this and is left alone meanwhile.
  explicit DigestBehind(Sha256& digest) : digest_(digest) {}
  // Takes the pieces still waiting, then ends the thread.
  ~DigestBehind();
  DigestBehind(const DigestBehind&) = delete;
  DigestBehind& operator=(const DigestBehind&) = delete;

  // Lends size bytes at data, after every piece lent before, waiting while
  // kWaiting pieces wait. It starts the thread on the first piece it
  // does not take at once; where none can be started, every piece is
  // taken at once.
  Ticket lend(const char* data, size_t size);
  // Returns once the piece of that ticket, and each one before it, is
  // taken: their bytes are the caller's again.
  void waitFor(Ticket ticket);
  // Once every piece is taken: the digest as Sha256::hex, or the digest
  // started over, as for a body sent again.
  std::string hex();
  void reset();

  // Pieces lent and not yet taken.
  size_t waiting();

 private:
  struct Piece {
    const char* data;
    size_t size;
  };
  void hashLoop();

  Sha256& digest_;  // the thread's alone while a piece waits
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;  // lent, not yet taken; the front is being hashed
  Ticket lent_ = 0;
  Ticket taken_ = 0;
  bool stopping_ = false;
  bool noThread_ = false;  // none could be started: pieces are taken at once
  std::thread thread_;
};

// The chunks a stream reads its bytes into in turn, each hashed where it
// lies, by a DigestBehind, once it is full: some are hashed while the next
// is read and used. A chunk is read into again only once the digest has
// taken it.
class DigestedChunks {
 public:
  // Where the hash is the slower, the stream waits for the oldest chunk
  // while the digest has the others to go on with: a late wake-up of the
  // stream's thread leaves the digest nothing to wait for. Two kept it
  // waiting, now and then.
  static constexpr size_t kChunks = DigestBehind::kWaiting;

  // chunk: the most that one read asks room for.
  DigestedChunks(Sha256& digest, size_t chunk) : behind_(digest), chunk_(chunk) {}

  // Room for the next size bytes, at most chunk: the caller reads them in
  // there, then tells with filled().
  char* room(size_t size);
  void filled(size_t size);
  // The stream's end: every byte filled is in the digest.
  void finish();
  // The stream starts over: the digest too, without the bytes filled.
  void reset();

 private:
  void lendFill();

  // Before behind_, which takes what is lent from it as it ends.
  std::unique_ptr<char[]> bytes_;  // the chunks, one after the other
  DigestBehind behind_;
  const size_t chunk_;
  std::array<DigestBehind::Ticket, kChunks> lent_{};  // each chunk's last piece lent
  size_t current_ = 0;                                // the chunk read into
  size_t lentTo_ = 0;                                 // its bytes lent so far
  size_t fill_ = 0;                                   // its bytes read so far
};

// A piece hashed on the caller's thread while another job on the same
// bytes, its write, runs on a thread of its own. Where the hash is the
// slower of the two, it is the one that never waits for a hand-over: the
// caller has the next piece ready when the hash of one ends, and nothing
// is copied.
class DigestWhile {
 public:
  explicit DigestWhile(Sha256& digest) : digest_(digest) {}
  // Waits for a job in progress, then ends the thread.
  ~DigestWhile();
  DigestWhile(const DigestWhile&) = delete;
  DigestWhile& operator=(const DigestWhile&) = delete;

  // Hashes size bytes at data while job runs, and returns what job
  // returned once both are done. A piece smaller than
  // DigestBehind::kAtOnce, or any where no thread can be started, has its
  // job run first, here.
  Status update(const char* data, size_t size, const std::function<Status()>& job);

 private:
  void jobLoop();

  Sha256& digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<Status()>* job_ = nullptr;  // handed over, not yet done
  Status done_;                                   // what the last job returned
  bool stopping_ = false;
  bool noThread_ = false;
  std::thread thread_;
};
