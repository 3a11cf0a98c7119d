#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "vocabulary/records.h"
#include "vocabulary/request_reader.h"

namespace zentrik::vocabulary {

// The start of every word query: the words of the caller's ($1) dictionaries, whatever user is
// recorded on a word, with the caller's progress, as WordColumns reads them. A query goes on with
// its own conditions (`AND …`) and order.
inline constexpr const char* kSelectWordsOfUser = R"sql(
  SELECT w.id, w.name, w.translation, w.description,
         COALESCE(p.success, 0) AS success, COALESCE(p.failure, 0) AS failure,
         p.last_success_at::text AS last_success_at, p.last_failure_at::text AS last_failure_at
  FROM words w
  JOIN dictionaries d ON d.id = w.dictionary_id
  LEFT JOIN progress p ON p.word_id = w.id AND p.user_id = $1
  WHERE d.user_id = $1)sql";

// Where a word query's result holds the columns every word query selects: id, name, translation,
// description, success, failure and the two times as text (last_success_at, last_failure_at),
// looked up by name once per result rather than per row.
struct WordColumns {
  explicit WordColumns(const pqxx::result& r);
  pqxx::row::size_type id, name, translation, description, success, failure, last_success_at,
      last_failure_at;
};
// A word from one row of such a result.
Word wordFromRow(const pqxx::row& r, const WordColumns& at);

// Hands the words of the caller's dictionaries (of one of them when given) with the caller's
// progress to `take` by id, each as its row is read, so that no list of words is kept beside an
// answer written from them. A row that cannot be read fails the whole list.
platform::Status eachWord(pqxx::transaction_base& tx, int64_t user_id,
                          std::optional<int64_t> dictionary_id,
                          const std::function<void(const Word&)>& take);

// The caller's dictionary with the lowest id, which takes the words that name no dictionary.
platform::Result<std::optional<int64_t>> findDefaultDictionary(pqxx::transaction_base& tx,
                                                               int64_t user_id);

platform::Status prepareInsertWord(pqxx::transaction_base& tx);
// Needs prepareInsertWord on the same transaction first. Returns the new id.
platform::Result<int64_t> insertWord(pqxx::transaction_base& tx, const WordRequest& word,
                                     int64_t dictionary_id, int64_t user_id);

// The owner recorded on a word (see detail::ownerFrom).
platform::Result<std::optional<int64_t>> wordOwner(pqxx::transaction_base& tx, int64_t word_id);

// Deletes a word by id (its progress rows go with it); returns the rows deleted.
platform::Result<int64_t> deleteWord(pqxx::transaction_base& tx, int64_t word_id);

// Zeroes the caller's progress row of a word, if there is one.
platform::Status resetWordProgress(pqxx::transaction_base& tx, int64_t word_id, int64_t user_id);

}  // namespace zentrik::vocabulary
