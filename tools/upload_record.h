// Reads the upload record {"name":...,"content":...} as it arrives and
// passes the decoded file content on, so that an upload of any size never
// sits whole in the server's memory.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "formats/base64.h"
#include "formats/json_string_decoder.h"

class UploadRecordReader {
 public:
  // Appends the next decoded content bytes to *content.
  Status feed(std::string_view in, std::string* content);
  // After the body ended: fails unless a whole record with content was read.
  Status finish();
  const std::string& name() const { return name_; }

 private:
  Status fail(const char* what) const;

  enum class State { Start, FirstKey, Key, KeyText, Colon, Value, ValueText, AfterValue, Done };
  State state_ = State::Start;
  json::StringReader text_;
  std::string key_;
  std::string name_;
  std::string scratch_;
  base64::Decoder decoder_;
  bool sawContent_ = false;
  uint64_t offset_ = 0;
};
