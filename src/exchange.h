// The five requests a run makes of its server, as the actions see them: what
// goes out, what comes back, and whether a failure would meet every file.
// HttpExchange is the real one; tests put a scripted one in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "status.h"

struct UploadBody;

// Whether the cause of a failed request may meet the other files too.
struct FailureCause {
  enum class Reach {
    ThisFile,   // the file's own, or nothing failed
    EveryFile,  // cannot depend on the file: the server cannot be reached
                // (name, connection, TLS, proxy, the proxy's 407), a key that
                // cannot be sent, a URL that cannot be used
    Repeated,   // may depend on it: the key refused (401), or no answer to
                // a request that went out; every file's only when the next
                // file meets the same
  };
  Reach reach = Reach::ThisFile;
  long status = 0;  // Repeated: 401, or 0 for no answer

  bool operator==(const FailureCause&) const = default;
};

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

  // Sends one file's upload record. *cause tells whether the failure may
  // meet every other file too: the action then ends rather than have each
  // file wait out the same failure.
  virtual Status upload(UploadBody& record, FailureCause* cause) = 0;

  // The answer to the list request, whole, in *body.
  virtual Status list(std::string* body) = 0;

  // Fetches one listed file, its answer streamed to sink. *cause as for
  // upload, except for a URL that cannot be used: each name has its own.
  virtual Status fetch(const std::string& name, const Sink& sink, const UnusedBytes& unused,
                       FailureCause* cause) = 0;

  // Tells the server that the file is saved, so it stops offering it;
  // *cause as for fetch.
  virtual Status commit(const std::string& name, FailureCause* cause) = 0;
};
