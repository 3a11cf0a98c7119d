/*
 * Runs the SQL for dictionaries, their words and their configuration links in a transaction owned
 * by the caller. Names and textual ids are checked for storable text before they are bound, and
 * the database's outcome comes back as a Result or Status through detail::guarded. Renaming
 * filters on the user within the statement, while the delete functions match on the dictionary id
 * alone, so their caller first asks dictionaryOwner.
 */
#include "vocabulary/dictionary_store.h"

#include "platform/db/pool.h"
#include "vocabulary/store_support.h"

namespace zentrik::vocabulary {
namespace {

using platform::Result;
using platform::Status;

// The LEFT JOIN keeps dictionaries without words. COUNT(w.id) skips the NULL such a row carries
// and gives 0, where COUNT(*) would give 1.
constexpr const char* kListDictionaries = R"sql(
  SELECT d.id, d.name, COUNT(w.id)
  FROM dictionaries d
  LEFT JOIN words w ON w.dictionary_id = d.id
  WHERE d.user_id = $1
  GROUP BY d.id, d.name
  ORDER BY d.id)sql";

constexpr const char* kInsertDictionary =
    "INSERT INTO dictionaries (name, user_id) VALUES ($1, $2) RETURNING id";

constexpr const char* kRenameDictionary =
    "UPDATE dictionaries SET name = $1 WHERE id = $2 AND user_id = $3";

constexpr const char* kSelectDictionaryOwner = "SELECT user_id FROM dictionaries WHERE id = $1";

constexpr const char* kDeleteDictionaryWords = "DELETE FROM words WHERE dictionary_id = $1";

constexpr const char* kDeleteDictionaryLinks =
    "DELETE FROM config_dictionaries WHERE dictionary_id = $1";

constexpr const char* kDeleteDictionary = "DELETE FROM dictionaries WHERE id = $1";

// A NUL byte would cut the parameter short on its way to the server (acting on dictionary 5 for
// the path "5%00x"); refuse it the way the database refuses the byte.
Status checkIdText(const std::string& id_text) { return platform::db::checkStorableText(id_text); }

}  // namespace

Result<std::vector<Dictionary>> listDictionaries(pqxx::transaction_base& tx, int64_t user_id) {
  return detail::guarded([&] {
    std::vector<Dictionary> out;
    for (const pqxx::row& r : tx.exec_params(kListDictionaries, user_id)) {
      // Filled by position: the selected columns must stay in the field order of Dictionary, which
      // is id, name, words_count.
      out.push_back({r[0].as<int64_t>(), r[1].as<std::string>(), r[2].as<int64_t>()});
    }
    return out;
  });
}

Result<int64_t> insertDictionary(pqxx::transaction_base& tx, const std::string& name,
                                 int64_t user_id) {
  // Without this check a name with a NUL byte inside would be stored cut off at that byte.
  if (Status s = platform::db::checkStorableText(name); !s) return std::move(s).error();
  return detail::guarded(
      [&] { return tx.exec_params1(kInsertDictionary, name, user_id)[0].as<int64_t>(); });
}

Result<int64_t> renameDictionary(pqxx::transaction_base& tx, const std::string& id_text,
                                 const std::string& name, int64_t user_id) {
  // The name is checked before the id, so when both are unusable the error is about the name.
  if (Status s = platform::db::checkStorableText(name); !s) return std::move(s).error();
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  return detail::guarded([&] {
    // Counts matched rows: renaming to the current name still gives 1, and 0 means no such
    // dictionary for this user.
    return static_cast<int64_t>(
        tx.exec_params(kRenameDictionary, name, id_text, user_id).affected_rows());
  });
}

Result<std::optional<int64_t>> dictionaryOwner(pqxx::transaction_base& tx,
                                               const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  Result<pqxx::result> r =
      detail::guarded([&] { return tx.exec_params(kSelectDictionaryOwner, id_text); });
  if (!r) return std::move(r).error();
  return detail::ownerFrom(*r);
}

Result<std::optional<int64_t>> dictionaryOwner(pqxx::transaction_base& tx, int64_t id) {
  // An id outside the column's range cannot belong to a row, so it is answered as having no owner
  // instead of failing in the database.
  if (!detail::fitsIdColumn(id)) return std::optional<int64_t>();
  // The digits go through the text overload, so both kinds of id share one query.
  return dictionaryOwner(tx, std::to_string(id));
}

Status deleteDictionaryWords(pqxx::transaction_base& tx, const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return s;
  // Succeeds as well when the dictionary has no words; the number of deleted rows is not reported.
  return detail::guarded([&] { tx.exec_params(kDeleteDictionaryWords, id_text); });
}

Status deleteDictionaryLinks(pqxx::transaction_base& tx, const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return s;
  return detail::guarded([&] { tx.exec_params(kDeleteDictionaryLinks, id_text); });
}

Result<int64_t> deleteDictionaryRow(pqxx::transaction_base& tx, const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  return detail::guarded([&] {
    return static_cast<int64_t>(tx.exec_params(kDeleteDictionary, id_text).affected_rows());
  });
}

}  // namespace zentrik::vocabulary
