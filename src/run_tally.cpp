/*
 * Adds up files and bytes in one process-wide table, separate from any Tally object; totals grow
 * until resetForTesting zeroes every cell.
 */
#include "run_tally.h"

namespace tally {

namespace {
Count g_counts[2][2];  // [action][ok]
}  // namespace

void countFile(Action action, bool ok, uint64_t bytes) {
  Count& c = g_counts[static_cast<int>(action)][ok ? 1 : 0];
  c.files += 1;
  c.bytes += bytes;
}

Count counted(Action action, bool ok) { return g_counts[static_cast<int>(action)][ok ? 1 : 0]; }

void resetForTesting() {
  for (auto& action : g_counts) {
    for (Count& c : action) c = Count();
  }
}

}  // namespace tally
