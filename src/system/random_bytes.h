// Random bytes from the kernel's secure source, for names and identifiers
// that must not repeat and the jitter of retries.
#pragma once

#include <cstddef>

#include "base/status.h"

// size bytes from the kernel's secure random source. Fails (code LocalIo)
// when it cannot deliver: a name or an identifier is never made from bytes
// that are not random.
Status randomBytes(unsigned char* out, size_t size);
