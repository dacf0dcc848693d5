// Label sets of samples in the Prometheus text format, as the status file
// writes and reads them back.
#pragma once

#include <string>
#include <string_view>

// value escaped for a label: a backslash, a double quote and a line feed as
// the format wants them; bytes that are no UTF-8 and control characters as
// the log shows them, since a collector refuses a file that is not UTF-8.
std::string labelValue(std::string_view value);

// A sample's key ("name{a=\"x\",b=\"y\"}") taken apart around one label.
struct SplitKey {
  std::string rest;    // the key without the label: "name{b=\"y\"}", or "name"
  bool found = false;  // whether the label was there
  std::string value;   // its value as written (escaped)
};

// Splits key around the label `label`. False when the key is no
// well-formed name with labels.
bool splitLabel(std::string_view key, std::string_view label, SplitKey* out);

// key with the label `label="value"` (value already escaped) put first.
std::string withLabel(std::string_view key, std::string_view label, std::string_view value);
