/*
 * Holds the SQL for words and runs it on a transaction that the caller supplies, so the caller
 * decides what is committed together. Queries run inside detail::guarded, which gives the handlers
 * a Result or Status to test. Ids that do not fit the id column are answered before a query is
 * sent, as if nothing matched. The insert is a prepared statement, so prepareInsertWord has to run
 * before insertWord.
 */
#include "vocabulary/word_store.h"

#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "vocabulary/store_support.h"

namespace zentrik::vocabulary {
namespace {

using platform::Result;
using platform::Status;
using platform::db::optionalField;

// Listing goes by the dictionary's owner, not by the user recorded on the word.
const std::string kListWords = std::string(kSelectWordsOfUser) + R"sql(
  ORDER BY w.id)sql";

// This narrows the owner condition of the shared start and does not replace it: naming another
// user's dictionary gives an empty list.
const std::string kListWordsOfDictionary = std::string(kSelectWordsOfUser) + R"sql(
    AND w.dictionary_id = $2
  ORDER BY w.id)sql";

// The ordering keeps the choice stable. Without it the database could return a different
// dictionary from one request to the next.
constexpr const char* kFindDefaultDictionary =
    "SELECT id FROM dictionaries WHERE user_id = $1 ORDER BY id LIMIT 1";

constexpr const char* kInsertWordName = "vocabulary_insert_word";
constexpr const char* kInsertWord = R"sql(
  INSERT INTO words (name, translation, description, dictionary_id, user_id)
  VALUES ($1, $2, $3, $4, $5)
  RETURNING id)sql";

constexpr const char* kSelectWordOwner = "SELECT user_id FROM words WHERE id = $1";

// There is no condition on the user, so the caller has to check ownership first, as onOwnWord
// does.
constexpr const char* kDeleteWord = "DELETE FROM words WHERE id = $1";

// The row stays, with zero counters and NULL times. The test queries read a missing row in the
// same way, so a reset word ranks like one that was never tested.
constexpr const char* kResetWordProgress = R"sql(
  UPDATE progress
  SET success = 0, failure = 0, last_success_at = NULL, last_failure_at = NULL
  WHERE word_id = $1 AND user_id = $2)sql";

}  // namespace

// column_number throws when the result lacks a column, so this is built inside guarded. It works
// on a result without rows too, since the names belong to the result.
WordColumns::WordColumns(const pqxx::result& r)
    : id(r.column_number("id")),
      name(r.column_number("name")),
      translation(r.column_number("translation")),
      description(r.column_number("description")),
      success(r.column_number("success")),
      failure(r.column_number("failure")),
      last_success_at(r.column_number("last_success_at")),
      last_failure_at(r.column_number("last_failure_at")) {}

// `as` throws on NULL, so the name and the two texts must be set in the row. The counters are
// covered by COALESCE in the query, and only the times may be absent.
Word wordFromRow(const pqxx::row& r, const WordColumns& at) {
  Word w;
  w.id = r[at.id].as<int64_t>();
  w.name = r[at.name].as<std::string>();
  w.translation = r[at.translation].as<std::string>();
  w.description = r[at.description].as<std::string>();
  w.success = r[at.success].as<int64_t>();
  w.failure = r[at.failure].as<int64_t>();
  w.last_success_at = optionalField<std::string>(r[at.last_success_at]);
  w.last_failure_at = optionalField<std::string>(r[at.last_failure_at]);
  return w;
}

Status eachWord(pqxx::transaction_base& tx, int64_t user_id, std::optional<int64_t> dictionary_id,
                const std::function<void(const Word&)>& take) {
  // Reported as success without calling `take`, just like a dictionary that has no words.
  if (dictionary_id && !detail::fitsIdColumn(*dictionary_id)) return {};
  return detail::guarded([&] {
    pqxx::result r = dictionary_id ? tx.exec_params(kListWordsOfDictionary, user_id, *dictionary_id)
                                   : tx.exec_params(kListWords, user_id);
    const WordColumns at(r);
    // When a row fails, the rows before it have already gone to `take`, so the caller must discard
    // what it built from them.
    for (const pqxx::row& row : r) take(wordFromRow(row, at));
  });
}

Result<std::optional<int64_t>> findDefaultDictionary(pqxx::transaction_base& tx, int64_t user_id) {
  return detail::guarded([&] {
    pqxx::result r = tx.exec_params(kFindDefaultDictionary, user_id);
    // Both returns spell out the optional type because a lambda's return type is deduced and must
    // agree.
    if (r.empty()) return std::optional<int64_t>();
    return std::optional<int64_t>(r[0][0].as<int64_t>());
  });
}

Status prepareInsertWord(pqxx::transaction_base& tx) {
  return detail::prepareNow(tx, kInsertWordName, kInsertWord);
}

Result<int64_t> insertWord(pqxx::transaction_base& tx, const WordRequest& word,
                           int64_t dictionary_id, int64_t user_id) {
  // Checked before the statement is sent: an SQL error inside a transaction would make PostgreSQL
  // reject the statements after it.
  for (const std::string* text : {&word.name, &word.translation, &word.description}) {
    if (Status s = platform::db::checkStorableText(*text); !s) return std::move(s).error();
  }
  return detail::guarded([&] {
    // exec_prepared1 throws unless exactly one row comes back, which RETURNING provides for a
    // single insert; `[0]` is its id column.
    return tx
        .exec_prepared1(kInsertWordName, word.name, word.translation, word.description,
                        dictionary_id, user_id)[0]
        .as<int64_t>();
  });
}

Result<std::optional<int64_t>> wordOwner(pqxx::transaction_base& tx, int64_t word_id) {
  if (!detail::fitsIdColumn(word_id)) return std::optional<int64_t>();
  Result<pqxx::result> r =
      detail::guarded([&] { return tx.exec_params(kSelectWordOwner, word_id); });
  if (!r) return std::move(r).error();
  return detail::ownerFrom(*r);
}

Result<int64_t> deleteWord(pqxx::transaction_base& tx, int64_t word_id) {
  // Zero deleted rows is what the handler turns into "Word not found".
  if (!detail::fitsIdColumn(word_id)) return int64_t{0};
  return detail::guarded(
      [&] { return static_cast<int64_t>(tx.exec_params(kDeleteWord, word_id).affected_rows()); });
}

Status resetWordProgress(pqxx::transaction_base& tx, int64_t word_id, int64_t user_id) {
  if (!detail::fitsIdColumn(word_id)) return {};
  // The number of rows updated is not looked at, so a word without a progress row counts as a
  // successful reset.
  return detail::guarded([&] { tx.exec_params(kResetWordProgress, word_id, user_id); });
}

}  // namespace zentrik::vocabulary
