#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <pqxx/pqxx>
#include <vector>

#include "platform/result.h"
#include "vocabulary/records.h"
#include "vocabulary/request_reader.h"

namespace zentrik::vocabulary {

enum class WordGroup {
  kWeak,   // at most 3 successes: fewest successes first, then no success time, then oldest
  kHard,   // highest (failures + 1) / (successes + 1) first, then no success time, then oldest
  kStale,  // no success time first, then oldest success
};

// Hands up to `limit` words of one group to `take` in the group's order, drawn from the caller's
// dictionaries (only those among `dictionary_ids` when it is not empty) and leaving out
// `exclude_ids`; answers how many there were. A row that cannot be read fails the group.
platform::Result<size_t> eachGroupWord(pqxx::transaction_base& tx, WordGroup group, int64_t user_id,
                                       const std::vector<int64_t>& dictionary_ids,
                                       const std::vector<int64_t>& exclude_ids, int64_t limit,
                                       const std::function<void(const Word&)>& take);

// Creates the unique index that the results upsert names as its conflict target, when it is
// missing. Whether that worked is not examined: without the index the upserts fail on their own.
void ensureProgressIndex(pqxx::dbtransaction& tx);

platform::Status prepareProgressUpsert(pqxx::transaction_base& tx);

// Stores absolute counters for (word, caller); a time that is absent or empty keeps the stored one.
// Needs prepareProgressUpsert on the same transaction first.
platform::Status upsertProgress(pqxx::transaction_base& tx, int64_t user_id,
                                const TestProgressUpdate& update);

}  // namespace zentrik::vocabulary
