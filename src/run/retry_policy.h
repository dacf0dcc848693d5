// How a run tries a failed request again: how many more times, and within
// how long. Opt-in: the default tries nothing again.
#pragma once

struct RetryPolicy {
  int retries = 0;         // --retry: tries after the first
  long budgetSeconds = 0;  // --retry-max-time, in run seconds; 0: none
};
