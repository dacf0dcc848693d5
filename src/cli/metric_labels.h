// Label sets of samples in the Prometheus text format, as the status file
// writes and reads them back.
#pragma once

#include <string>
#include <string_view>

// value escaped for a label: a backslash, a double quote and a line feed as
// the format wants them; bytes that are no UTF-8 and control characters as
// the log shows them, since a collector refuses a file that is not UTF-8.
std::string labelValue(std::string_view value);

// The longest folder label, in bytes: a few dozen samples carry it, and the
// status file must stay well within what ferry reads back of it.
constexpr size_t kMaxFolderLabel = 512;
// The folder label's value for the path: labelValue(path) when that is at
// most kMaxFolderLabel bytes. A longer one is cut after whole characters
// (an escape is one) so that "..." and the first 32 hex digits of the
// SHA-256 of the path's bytes follow within the bound: the digest tells
// apart paths that share the kept part, and stays the same from run to run.
std::string folderLabel(std::string_view path);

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
