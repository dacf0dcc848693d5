// The five requests a run makes of its server, in names and bytes: what the
// actions send and get back, whatever the wire carries. HttpExchange is the
// real one; tests put a scripted one in its place.
//
// A failed request's Status says what the actions branch on: Stopped,
// Unreachable (meets every file), NoAnswer (went out, never answered),
// Refused (answered, not with 200; httpStatus() tells with what), Transport
// (this request's own broken answer), or a sink's own error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "exchange/listed_names.h"
#include "formats/sha256.h"

// A file to send, open for reading.
struct OutgoingFile {
  int fd = -1;        // borrowed: open while upload() runs, and at its start
  uint64_t size = 0;  // as claimed
  std::string name;   // the name the server files it under
  std::string path;   // for messages; its base name is name
  // When set, takes the file's bytes as they are read for sending, so that
  // its checksum needs no second read; a body sent again starts it over.
  Sha256* digest = nullptr;
  // When set, called at most once, once the file has gone out whole and the
  // server's answer is awaited: work of the caller's that need not wait for
  // it. It must not use the exchange.
  std::function<void()> whileAnswerAwaited = nullptr;
  // When set, asked while the file is sent: whether another process came to
  // write it. Before its body went out whole that ends the upload (the
  // connection reset, so that the server never gets it whole), as
  // Code::Elsewhere; after, letWriterGo is called at once and the answer
  // is awaited as ever, and the body is never sent again.
  std::function<bool()> writerCame = nullptr;
  std::function<void()> letWriterGo = nullptr;
  // When set, asked once the file was read to its claimed size: true when
  // nobody can have written to it since it was claimed, so that no look
  // past its end is needed.
  std::function<bool()> sizeHeld = nullptr;
};

class Exchange {
 public:
  // Receives a fetched file's bytes piece by piece; an error ends the
  // request with that error. The pieces come in order, one call at a time,
  // but not always on the thread that called fetch (a big file's go to a
  // thread of their own, which blocks every signal); all calls are over
  // when fetch returns.
  using Sink = std::function<Status(const char* data, size_t size)>;

  virtual ~Exchange() = default;

  // Asks the server to create test files.
  virtual Status test() = 0;

  // Sends one file.
  virtual Status upload(const OutgoingFile& file) = 0;

  // The names the server holds for this client, in its order.
  virtual Status list(ListedNames* names) = 0;

  // Fetches one listed file: its bytes go to sink, and the result is ok only
  // once the whole file came.
  virtual Status fetch(const std::string& name, const Sink& sink) = 0;

  // Tells the server that the file is saved, so it stops offering it.
  virtual Status commit(const std::string& name) = 0;
};
