// The wire format of what the server sends, read only behind HttpExchange,
// each decoded as it arrives: the list answer, a JSON array of names, and
// the fetch answer, the file as one JSON text of base64.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "exchange/exchange.h"
#include "exchange/listed_names.h"
#include "formats/base64.h"
#include "formats/json_stream.h"
#include "http/http.h"

// The list answer's cap. It is far above any real list (millions of names)
// and stops a server that never ends one.
constexpr size_t kMaxListAnswer = size_t{256} << 20;

// The names a list may hold. Short names cost more in memory than in the
// answer, so a list of empty names within the byte cap could still take
// far more than its bytes; a million is far above any real list.
constexpr size_t kMaxListNames = 1000000;

// The list answer, decoded as it arrives into *names: its first JSON value,
// an array of texts (a null element is the empty name) or null for none.
// Only the answer's bytes past its cap fail the request; whatever else is
// wrong with it is found on the way and told by finish, once the whole
// answer came, with the errors of reading it whole.
class ListAnswerDecoder {
 public:
  explicit ListAnswerDecoder(ListedNames* names, size_t limit = kMaxListAnswer,
                             size_t maxNames = kMaxListNames);
  ListAnswerDecoder(const ListAnswerDecoder&) = delete;
  ListAnswerDecoder& operator=(const ListAnswerDecoder&) = delete;

  // The next piece of the body: fails once the body would grow past limit
  // bytes.
  Status feed(std::string_view piece);
  // After the body ended: the names, or the first error, and none then.
  Status finish();
  // The answer begins again (a request tried again): what was read goes.
  void restart();

 private:
  ListedNames* names_;
  size_t limit_;
  size_t maxNames_;
  size_t received_ = 0;
  bool tooMany_ = false;
  std::unique_ptr<json::TextArrayReader> reader_;
};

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
