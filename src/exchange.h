// The five requests a run makes of its server, as the actions see them: what
// goes out, what comes back, and whether a failure would meet every file.
// HttpExchange is the real one; tests put a scripted one in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "status.h"

struct UploadBody;

class Exchange {
 public:
  // Receives a fetched file's answer piece by piece; an error ends the
  // request with that error.
  using Sink = std::function<Status(const char* data, size_t size)>;
  // How many of the bytes given to the sink it had no use for so far.
  using UnusedBytes = std::function<uint64_t()>;

  virtual ~Exchange() = default;

  // Asks the server to create test files.
  virtual Status test() = 0;

  // Sends one file's upload record. *everyFile tells whether the failure
  // would meet every other file too (no answer at all, the key or the
  // proxy's credentials refused, a URL that cannot be used): the action then
  // ends rather than have each file wait out the same failure.
  virtual Status upload(UploadBody& record, bool* everyFile) = 0;

  // The answer to the list request, whole, in *body.
  virtual Status list(std::string* body) = 0;

  // Fetches one listed file, its answer streamed to sink. *everyFile as for
  // upload, except for a URL that cannot be used: each name has its own.
  virtual Status fetch(const std::string& name, const Sink& sink, const UnusedBytes& unused,
                       bool* everyFile) = 0;

  // Tells the server that the file is saved, so it stops offering it;
  // *everyFile as for fetch.
  virtual Status commit(const std::string& name, bool* everyFile) = 0;
};
