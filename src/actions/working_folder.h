// The working folders an action opens: the sent folder and the inbox may be
// empty in the settings, files then go to the working folder itself, and
// messages show their bare names.
#pragma once

#include <string>

#include "base/status.h"
#include "files/files.h"

Status openWorkingFolder(const std::string& path, Folder* out);
