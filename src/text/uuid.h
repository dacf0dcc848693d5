// Version-4 UUIDs from the kernel's secure random source.
#pragma once

#include <string>

#include "base/status.h"

// Lower-case canonical text, 36 characters. Fails when the secure source
// cannot deliver; ferry then never falls back to a weaker one.
Status newUuid(std::string* out);
