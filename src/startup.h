// What a process needs before it opens anything.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file ferry opens later takes their place and receives console output.
// Ends the process with status 1 when that is impossible.
void openStandardDescriptors();
