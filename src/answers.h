// Reading what the server sends: the list of pending names, the fetch answer
// and the names themselves, which must stay inside the inbox.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "json_stream.h"
#include "status.h"

// The first JSON value of the list answer: an array of texts (a null element
// is the empty name) or null for none.
Status decodeFileList(std::string_view body, std::vector<std::string>* names);

// The fetch answer, decoded as it arrives: the first JSON value, a text of
// base64 (or null for empty content), becomes the file's bytes.
struct FetchAnswerDecoder {
  json::TextValueReader text;
  base64::Decoder base64;

  // Appends the bytes decoded from the next piece of the body to *bytes.
  Status feed(std::string_view piece, std::string* bytes);
  // After the body ended: fails unless it held a whole, valid value.
  Status finish();
};

// Checks a name from the server before it is used as a path below the inbox
// and gives the normalised relative path in *relative.
Status checkDownloadName(const std::string& name, std::string* relative);
