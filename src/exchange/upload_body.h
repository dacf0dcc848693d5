// The upload record {"name":...,"content":...} produced piece by piece from
// the open file, so that neither the file nor its base64 is ever whole in
// memory. Its length is known before the first byte is sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "formats/base64.h"
#include "formats/digest_behind.h"
#include "formats/sha256.h"
#include "http/http_request.h"

struct UploadBody {
  std::string path;
  std::string name;          // the base name that the record carries
  int fd = -1;               // borrowed: the caller keeps it open while the body is sent
  uint64_t size = 0;         // the file's size when it was claimed
  std::string head;          // {"name":"...","content":"
  Sha256* digest = nullptr;  // borrowed: takes the file's bytes as they are read
  // When set and true once the claimed size was read, the file cannot have
  // grown (nobody could write to it): its end needs no look of its own.
  std::function<bool()> sizeHeld;
  // With a digest, where the file's bytes are read into and hashed.
  std::optional<DigestedChunks> hashed;

  // Where the stream stands.
  enum class Phase { Head, Content, Tail, End } phase = Phase::Head;
  uint64_t fileRead = 0;
  base64::Encoder encoder;
  std::string staging;  // produced but not yet handed out
  size_t stagingPos = 0;

  UploadBody() = default;
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;

  uint64_t length() const;
};

// Prepares the record of the open regular file fd, which holds size bytes
// and stands at its start, as a file just opened does (the first try reads
// on from there; a try after one that read goes back to the start); path is
// for messages and gives the record's name.
void startUploadBody(int fd, uint64_t size, const std::string& path, UploadBody* body);

// The body as the HTTP client reads it; rewinding starts the file again.
http::BodySource uploadSource(UploadBody& body);
