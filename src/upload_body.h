// The upload record {"name":...,"content":...} produced piece by piece from
// the open file, so that neither the file nor its base64 is ever whole in
// memory. Its length is known before the first byte is sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base64.h"
#include "http.h"
#include "status.h"

struct UploadBody {
  std::string path;
  std::string name;  // the base name that the record carries
  int fd = -1;
  uint64_t size = 0;  // the file's size when it was opened
  std::string head;   // {"name":"...","content":"

  // Where the stream stands.
  enum class Phase { Head, Content, Tail, End } phase = Phase::Head;
  uint64_t fileRead = 0;
  base64::Encoder encoder;
  std::string staging;  // produced but not yet handed out
  size_t stagingPos = 0;

  UploadBody() = default;
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;
  ~UploadBody();

  uint64_t length() const;
};

// Opens the file at path and prepares its record. Folders and other things
// that are not regular files fail here.
Status openUploadBody(const std::string& path, UploadBody* body);

// The body as the HTTP client reads it; rewinding starts the file again.
http::BodySource uploadSource(UploadBody& body);

// Fails when the file's size is no longer the one that was sent.
Status checkUnchanged(const UploadBody& body);
