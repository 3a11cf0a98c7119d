#pragma once

#include <cstdint>

namespace zentrik::vocabulary {

// How many words each group of a test may take, for a test of `words_count` words. Weak words
// (rarely answered right) take 30 % and hard words (most failures for their successes) 40 %, each
// cut toward zero; stale words (longest without a success) fill whatever is left, so a shortfall
// of weak words goes to the stale ones, not to the hard ones.
struct GroupLimits {
  int64_t weak = 0;
  int64_t hard = 0;
};

GroupLimits groupLimits(int64_t words_count);

// The number of stale words still needed once `collected` words came from the first two groups;
// never negative.
int64_t staleWordsNeeded(int64_t words_count, int64_t collected);

}  // namespace zentrik::vocabulary
