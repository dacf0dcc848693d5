// The signal the kernel sends when a file ferry holds a lease on is opened
// for writing or truncated by another process. Its handler only counts:
// whoever holds a lease looks at its own file once the count moved.
#pragma once

// The signal chosen for lease breaks, its handler installed on the first
// call (a real-time signal, so that SIGIO keeps its meaning); -1 when no
// handler could be installed, and then no lease may be taken.
int leaseBreakSignal();

// How many lease breaks the kernel has signalled so far.
unsigned leaseBreaksSignalled();
