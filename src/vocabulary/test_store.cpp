#include "vocabulary/test_store.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "platform/db/pool.h"
#include "vocabulary/store_support.h"
#include "vocabulary/word_store.h"

namespace zentrik::vocabulary {
namespace {

using platform::Result;
using platform::Status;

// $1 the caller, $2 the linked dictionaries (NULL: all the caller's), $3 the ids already chosen,
// $4 the row limit. Words of other users' dictionaries never take part, whatever the links say.
const std::string kTestWordBase = std::string(kSelectWordsOfUser) + R"sql(
    AND ($2::integer[] IS NULL OR w.dictionary_id = ANY($2::integer[]))
    AND NOT (w.id = ANY($3::integer[])))sql";

const std::string kSelectWeakWords = kTestWordBase + R"sql(
    AND COALESCE(p.success, 0) <= 3
  ORDER BY COALESCE(p.success, 0), p.last_success_at ASC NULLS FIRST
  LIMIT $4)sql";

// Counters are stored as sent, so the quotient is taken in numeric: a success count of -1 would
// divide by zero and one of 2147483647 would overflow the integer sum, either failing every test
// of the user. A zero divisor ranks like an infinite quotient, first.
const std::string kSelectHardWords = kTestWordBase + R"sql(
  ORDER BY (COALESCE(p.failure, 0)::numeric + 1)
             / NULLIF(COALESCE(p.success, 0)::numeric + 1, 0) DESC NULLS FIRST,
           p.last_success_at ASC NULLS FIRST
  LIMIT $4)sql";

const std::string kSelectStaleWords = kTestWordBase + R"sql(
  ORDER BY p.last_success_at ASC NULLS FIRST
  LIMIT $4)sql";

// Looked up first so that an existing index costs no lock: CREATE INDEX takes a share lock on
// the table even when IF NOT EXISTS finds the index, and two result batches holding that lock
// would deadlock on their first upserts.
constexpr const char* kProgressIndexExists =
    "SELECT to_regclass('progress_word_user_unique') IS NOT NULL";
constexpr const char* kCreateProgressIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS progress_word_user_unique ON progress (word_id, user_id) "
    "NULLS NOT DISTINCT";

constexpr const char* kUpsertProgressName = "vocabulary_upsert_progress";
constexpr const char* kUpsertProgress = R"sql(
  INSERT INTO progress (word_id, user_id, success, failure, last_success_at, last_failure_at)
  VALUES ($1, $2, $3, $4, $5, $6)
  ON CONFLICT (word_id, user_id) DO UPDATE SET
    success = EXCLUDED.success,
    failure = EXCLUDED.failure,
    last_success_at = COALESCE(EXCLUDED.last_success_at, progress.last_success_at),
    last_failure_at = COALESCE(EXCLUDED.last_failure_at, progress.last_failure_at))sql";

std::string arrayText(const std::vector<int64_t>& ids) {
  return fmt::format("{{{}}}", fmt::join(ids, ","));
}

const std::string& statementFor(WordGroup group) {
  switch (group) {
    case WordGroup::kWeak:
      return kSelectWeakWords;
    case WordGroup::kHard:
      return kSelectHardWords;
    default:
      return kSelectStaleWords;
  }
}

// An empty time is no time: it keeps the stored one.
std::optional<std::string> timeParam(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<size_t> eachGroupWord(pqxx::transaction_base& tx, WordGroup group, int64_t user_id,
                             const std::vector<int64_t>& dictionary_ids,
                             const std::vector<int64_t>& exclude_ids, int64_t limit,
                             const std::function<void(const Word&)>& take) {
  std::optional<std::string> dictionaries;
  if (!dictionary_ids.empty()) dictionaries = arrayText(dictionary_ids);
  return detail::guarded([&] {
    pqxx::result rows =
        tx.exec_params(statementFor(group), user_id, dictionaries, arrayText(exclude_ids), limit);
    const WordColumns at(rows);
    for (const pqxx::row& r : rows) take(wordFromRow(r, at));
    return rows.size();
  });
}

void ensureProgressIndex(pqxx::dbtransaction& tx) {
  try {
    pqxx::subtransaction step(tx, "progress_index");
    if (!step.exec(kProgressIndexExists)[0][0].as<bool>()) step.exec(kCreateProgressIndex);
    step.commit();
  } catch (...) {
    // Rolled back to the savepoint; the upserts report what is missing.
  }
}

Status prepareProgressUpsert(pqxx::transaction_base& tx) {
  return detail::prepareNow(tx, kUpsertProgressName, kUpsertProgress);
}

Status upsertProgress(pqxx::transaction_base& tx, int64_t user_id,
                      const TestProgressUpdate& update) {
  std::optional<std::string> success_at = timeParam(update.last_success_at);
  std::optional<std::string> failure_at = timeParam(update.last_failure_at);
  for (const std::optional<std::string>* text : {&success_at, &failure_at}) {
    if (!*text) continue;
    if (Status s = platform::db::checkStorableText(**text); !s) return s;
  }
  return detail::guarded([&] {
    tx.exec_prepared(kUpsertProgressName, update.id, user_id, update.success, update.failure,
                     success_at, failure_at);
  });
}

}  // namespace zentrik::vocabulary
