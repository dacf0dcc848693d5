// Whether a name from the server may be saved at all: short enough for a
// file system, and a path that stays inside the inbox.
#pragma once

#include <string>

#include "base/status.h"
#include "exchange/exchange.h"

// Refuses a name longer than kMaxNameBytes.
Status checkNameLength(const ListedName& name);

// Checks a name from the server before it is used as a path below the inbox
// and gives the normalised relative path in *relative.
Status checkDownloadName(const std::string& name, std::string* relative);

// The name as the log shows it: a name over kShownNameBytes ends in
// "... (N bytes)".
std::string shownName(const ListedName& name);
