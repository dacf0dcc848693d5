// File-system helpers that keep a file whole: a target is only ever replaced
// by a complete, synced new version, never truncated in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "status.h"

Status readWholeFile(const std::string& path, std::string* out);

// A new version of `target` being written beside it under a hidden temporary
// name. Until commitReplace succeeds the target is untouched; a PendingFile
// that goes out of scope uncommitted removes its temporary file.
struct PendingFile {
  std::string target;
  std::string temp;
  int fd = -1;
  uint64_t written = 0;  // bytes so far
  uint64_t flushed = 0;  // bytes already handed to the disk

  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();
};

// The temporary name for target: a dot, the target's base name and a fixed
// suffix, in the same folder. Fixed, so a run that was killed leaves at most
// one behind per name and the next one reuses it.
std::string pendingPathFor(const std::string& target);

// Creates the temporary file (0666 before the umask), replacing a stale one.
Status beginReplace(const std::string& target, PendingFile* file);
Status writeAll(PendingFile& file, const char* data, size_t size);

// Syncs the new content, gives it the old file's permissions (or
// newFileMode when there was no old file and a mode is given), renames it
// over the target and syncs the folder.
Status commitReplace(PendingFile& file, std::optional<mode_t> newFileMode);

// Removes the temporary file; the target stays as it was.
void abandonReplace(PendingFile& file);
