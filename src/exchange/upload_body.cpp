#include "exchange/upload_body.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/paths.h"
#include "files/file_system.h"
#include "formats/json_writer.h"

namespace {

constexpr size_t kChunk = size_t{192} * 1024;  // a multiple of 3: whole base64 groups
const char kTail[] = "\"}";

Status changedSize(const UploadBody& body) {
  return Status::error(body.path + " changed size while it was being sent");
}

Status rewindBody(UploadBody& body) {
  // A body not read yet is at the file's start already.
  if (body.fileRead > 0 || body.phase != UploadBody::Phase::Head) {
    if (!rewindFile(body.fd)) return systemError("seek", body.path, errno);
  }
  body.phase = UploadBody::Phase::Head;
  body.fileRead = 0;
  if (body.hashed) {
    body.hashed->reset();
  } else if (body.digest != nullptr) {
    body.digest->reset();
  }
  body.encoder = base64::Encoder();
  body.staging.clear();
  body.stagingPos = 0;
  return Status();
}

// The file's next `want` bytes, at most kChunk; fewer than announced means
// it shrank. With a digest they are hashed on its thread where they lie,
// while they are encoded and sent, not before.
Status readFileBytes(UploadBody& body, size_t want, const unsigned char** bytes) {
  static thread_local std::vector<char> chunk(kChunk);
  char* into = chunk.data();
  if (body.digest != nullptr) {
    if (!body.hashed) {
      // A small file needs no more room than its size.
      body.hashed.emplace(*body.digest,
                          static_cast<size_t>(std::clamp<uint64_t>(body.size, 1, kChunk)));
    }
    into = body.hashed->room(want);
  }
  ssize_t n = want > 0 ? readUpTo(body.fd, into, want) : 0;
  if (n < 0) return systemError("read", body.path, errno);
  if (static_cast<size_t>(n) < want) return changedSize(body);
  body.fileRead += want;
  if (body.hashed) {
    body.hashed->filled(want);
    // The content read whole: its digest is complete.
    if (body.fileRead == body.size) body.hashed->finish();
  }
  *bytes = reinterpret_cast<const unsigned char*>(into);
  return Status();
}

// A file that grew while it was read was not sent as claimed. Where
// nobody could have written to it, the look past its end is spared.
Status checkAtEnd(const UploadBody& body) {
  if (body.sizeHeld && body.sizeHeld()) return Status();
  char extra;
  const ssize_t more = readUpTo(body.fd, &extra, 1);
  if (more < 0) return systemError("read", body.path, errno);
  if (more > 0) return changedSize(body);
  return Status();
}

// Puts the next piece of the record into staging.
Status refill(UploadBody& body) {
  body.staging.clear();
  body.stagingPos = 0;
  switch (body.phase) {
    case UploadBody::Phase::Head:
      body.staging = body.head;
      body.phase = UploadBody::Phase::Content;
      return Status();
    case UploadBody::Phase::Content: {
      uint64_t left = body.size - body.fileRead;
      size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
      const unsigned char* bytes = nullptr;
      if (Status st = readFileBytes(body, want, &bytes); !st.ok()) return st;
      body.encoder.update(bytes, want, &body.staging);
      if (body.fileRead == body.size) {
        if (Status st = checkAtEnd(body); !st.ok()) return st;
        body.encoder.finish(&body.staging);
        body.phase = UploadBody::Phase::Tail;
      }
      return Status();
    }
    case UploadBody::Phase::Tail:
      body.staging = kTail;
      body.phase = UploadBody::Phase::End;
      return Status();
    case UploadBody::Phase::End:
      return Status();
  }
  return Status();
}

// Encodes whole groups of file bytes straight into buf, which has room for
// at least one group; the file's last partial group goes through refill.
// When the rest of the file fits, it is read in one piece, and its partial
// group waits in the encoder.
Status encodeDirect(UploadBody& body, char* buf, size_t room, size_t* produced) {
  const uint64_t left = body.size - body.fileRead;
  const size_t groups = std::min({room / 4, static_cast<size_t>(left / 3), kChunk / 3});
  const bool toTheEnd = groups == left / 3 && left <= kChunk;
  const size_t want = toTheEnd ? static_cast<size_t>(left) : groups * 3;
  const unsigned char* bytes = nullptr;
  if (Status st = readFileBytes(body, want, &bytes); !st.ok()) return st;
  base64::encodeGroups(bytes, groups, buf);
  body.encoder.update(bytes + groups * 3, want - groups * 3, &body.staging);
  *produced = groups * 4;
  return Status();
}

size_t readBody(UploadBody& body, char* buf, size_t size, Status* error) {
  size_t copied = 0;
  while (copied < size) {
    if (body.stagingPos == body.staging.size()) {
      if (body.phase == UploadBody::Phase::End) break;
      // The bulk of a file skips the staging copy. The encoder holds no
      // partial group here: only the file's end leaves one.
      Status st;
      if (body.phase == UploadBody::Phase::Content && size - copied >= 4 &&
          body.size - body.fileRead >= 3) {
        size_t produced = 0;
        st = encodeDirect(body, buf + copied, size - copied, &produced);
        copied += produced;
      } else {
        st = refill(body);
      }
      if (!st.ok()) {
        *error = st;
        return 0;
      }
      continue;
    }
    size_t n = std::min(size - copied, body.staging.size() - body.stagingPos);
    std::copy_n(body.staging.data() + body.stagingPos, n, buf + copied);
    body.stagingPos += n;
    copied += n;
  }
  return copied;
}

}  // namespace

uint64_t UploadBody::length() const {
  return head.size() + base64::encodedLength(size) + (sizeof kTail - 1);
}

void startUploadBody(int fd, uint64_t size, const std::string& path, UploadBody* body) {
  // Read-ahead helps a file read in many pieces; one read takes a small one.
  if (size > kChunk) adviseSequentialRead(fd);
  body->fd = fd;
  body->path = path;
  body->size = size;
  body->name = baseName(path);
  body->head = "{\"name\":";
  json::appendQuoted(body->head, body->name);
  body->head += ",\"content\":\"";
}

http::BodySource uploadSource(UploadBody& body) {
  http::BodySource source;
  source.length = body.length();
  source.rewind = [&body]() { return rewindBody(body); };
  source.read = [&body](char* buf, size_t size, Status* error) {
    return readBody(body, buf, size, error);
  };
  return source;
}
