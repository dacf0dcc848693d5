// The wire format of what the server sends, read only behind HttpExchange:
// the list answer, a JSON array of names, and the fetch answer, the file as
// one JSON text of base64.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "exchange/exchange.h"
#include "formats/base64.h"
#include "formats/json_stream.h"
#include "http/http.h"

// The list answer is held whole before it is read. The cap is far above any
// real list (millions of names) and stops a server that never ends one.
constexpr size_t kMaxListAnswer = size_t{256} << 20;

// A sink that gathers the list answer in *body and fails once it would grow
// past limit bytes.
http::BodySink listCollector(std::string* body, size_t limit = kMaxListAnswer);

// The names a list may hold. Short names cost more in memory than in the
// answer, so a list of empty names within the byte cap could still take
// gigabytes; a million is far above any real list.
constexpr size_t kMaxListNames = 1000000;

// The first JSON value of the list answer: an array of texts (a null element
// is the empty name) or null for none.
Status decodeFileList(std::string_view body, std::vector<ListedName>* names,
                      size_t maxNames = kMaxListNames);

// Base64 takes 4 characters for 3 bytes; line breaks and JSON escapes
// ("\u0041" for "A") make a real text at most about 16 times longer than
// its bytes. Blanks before the value and line breaks in it decode to
// nothing, and as long as they keep coming no time limit ends the answer:
// past kMaxUnusedAnswer, a value longer than this many times its bytes is
// refused.
constexpr uint64_t kMaxTextPerByte = 32;

// The fetch answer, decoded as it arrives: the first JSON value, a text of
// base64 (or null for empty content), becomes the file's bytes.
struct FetchAnswerDecoder {
  json::TextValueReader text;
  base64::Decoder base64;

  // Appends the bytes decoded from the next piece of the body to *bytes.
  Status feed(std::string_view piece, ByteBuffer* bytes);
  // After the body ended: fails unless it held a whole, valid value.
  Status finish();
  // Bytes fed after the value's end, which are not looked at.
  uint64_t unused() const { return fed_ - text.end(); }

 private:
  uint64_t fed_ = 0;
  uint64_t decoded_ = 0;
};
