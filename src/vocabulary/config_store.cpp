/*
 * Runs the SQL for test configurations and their dictionary links inside a transaction that the
 * caller opens and finishes, so several calls can succeed or fail as one unit. Ids that come as
 * text pass checkIdText first and are then bound as parameters. The statements run through
 * detail::guarded, which hands the outcome back as a Result or Status. prepareInsertConfigLink has
 * to run before insertConfigLink, which knows the statement only by its name.
 */
#include "vocabulary/config_store.h"

#include "platform/db/pool.h"
#include "vocabulary/store_support.h"

namespace zentrik::vocabulary {
namespace {

using platform::Result;
using platform::Status;

constexpr const char* kListConfigs =
    "SELECT id, words_count, max_cards FROM configs WHERE user_id = $1 ORDER BY id";

constexpr const char* kInsertConfig =
    "INSERT INTO configs (words_count, max_cards, user_id) VALUES ($1, $2, $3) RETURNING id";

constexpr const char* kInsertConfigLinkName = "vocabulary_insert_config_link";
constexpr const char* kInsertConfigLink =
    "INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES ($1, $2)";

// Has no user filter, so the caller compares the returned owner itself and can tell a foreign row
// from a missing one.
constexpr const char* kSelectConfigOwner = "SELECT user_id FROM configs WHERE id = $1";

// Matches on the id alone; ownership has to be settled before this runs, for example through
// configOwner.
constexpr const char* kUpdateConfig =
    "UPDATE configs SET words_count = $1, max_cards = $2 WHERE id = $3";

constexpr const char* kDeleteConfigLinks = "DELETE FROM config_dictionaries WHERE config_id = $1";

// The user id is part of the match, so another user's configuration counts as zero rows deleted.
constexpr const char* kDeleteConfig = "DELETE FROM configs WHERE id = $1 AND user_id = $2";

constexpr const char* kSelectConfigDictionaryIds =
    "SELECT dictionary_id FROM config_dictionaries WHERE config_id = $1 ORDER BY dictionary_id";

constexpr const char* kSelectConfigWordsCount =
    "SELECT words_count FROM configs WHERE id = $1 AND user_id = $2";

// A NUL byte would cut the parameter short on its way to the server (acting on configuration 5
// for the path "5%00x"); refuse it the way the database refuses the byte.
Status checkIdText(const std::string& id_text) { return platform::db::checkStorableText(id_text); }

}  // namespace

Result<std::vector<Config>> listConfigs(pqxx::transaction_base& tx, int64_t user_id) {
  return detail::guarded([&] {
    std::vector<Config> out;
    for (const pqxx::row& r : tx.exec_params(kListConfigs, user_id)) {
      Config c;
      c.id = r[0].as<int64_t>();
      c.words_count = r[1].as<int64_t>();
      // A NULL column stays nullopt, and toJson then leaves the key out of the answer.
      if (!r[2].is_null()) c.max_cards = r[2].as<int64_t>();
      out.push_back(c);
    }
    return out;
  });
}

Result<int64_t> insertConfig(pqxx::transaction_base& tx, int64_t words_count,
                             std::optional<int64_t> max_cards, int64_t user_id) {
  return detail::guarded([&] {
    // RETURNING yields one row for the one inserted, which is what exec_params1 insists on. An
    // empty max_cards is bound as SQL NULL.
    return tx.exec_params1(kInsertConfig, words_count, max_cards, user_id)[0].as<int64_t>();
  });
}

Status prepareInsertConfigLink(pqxx::transaction_base& tx) {
  return detail::prepareNow(tx, kInsertConfigLinkName, kInsertConfigLink);
}

Status insertConfigLink(pqxx::transaction_base& tx, const std::string& config_id_text,
                        int64_t dictionary_id) {
  if (Status s = checkIdText(config_id_text); !s) return s;
  return detail::guarded(
      [&] { tx.exec_prepared(kInsertConfigLinkName, config_id_text, dictionary_id); });
}

Result<std::optional<int64_t>> configOwner(pqxx::transaction_base& tx, const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  // Only the query runs in here; detail::ownerFrom then reads the owner from the finished result.
  Result<pqxx::result> r =
      detail::guarded([&] { return tx.exec_params(kSelectConfigOwner, id_text); });
  if (!r) return std::move(r).error();
  return detail::ownerFrom(*r);
}

Result<int64_t> updateConfig(pqxx::transaction_base& tx, const std::string& id_text,
                             int64_t words_count, std::optional<int64_t> max_cards) {
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  return detail::guarded([&] {
    // PostgreSQL counts matched rows, so writing the same numbers again still gives 1 and only an
    // id without a row gives 0.
    return static_cast<int64_t>(
        tx.exec_params(kUpdateConfig, words_count, max_cards, id_text).affected_rows());
  });
}

Status deleteConfigLinks(pqxx::transaction_base& tx, const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return s;
  return detail::guarded([&] { tx.exec_params(kDeleteConfigLinks, id_text); });
}

Result<int64_t> deleteConfig(pqxx::transaction_base& tx, const std::string& id_text,
                             int64_t user_id) {
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  return detail::guarded([&] {
    return static_cast<int64_t>(tx.exec_params(kDeleteConfig, id_text, user_id).affected_rows());
  });
}

Result<std::vector<int64_t>> configDictionaryIds(pqxx::transaction_base& tx,
                                                 const std::string& id_text) {
  if (Status s = checkIdText(id_text); !s) return std::move(s).error();
  return detail::guarded([&] {
    // Stays empty both for a configuration without links and for an id that does not exist;
    // callers that must tell them apart need configOwner.
    std::vector<int64_t> out;
    for (const pqxx::row& r : tx.exec_params(kSelectConfigDictionaryIds, id_text)) {
      out.push_back(r[0].as<int64_t>());
    }
    return out;
  });
}

Result<std::optional<int64_t>> configWordsCount(pqxx::transaction_base& tx, int64_t config_id,
                                                int64_t user_id) {
  // An id turned down here gets the same answer as one without a row, and no query is sent.
  if (!detail::fitsIdColumn(config_id)) return std::optional<int64_t>();
  return detail::guarded([&] {
    pqxx::result r = tx.exec_params(kSelectConfigWordsCount, config_id, user_id);
    // Another user's configuration also ends here, because the query filters on the user.
    if (r.empty()) return std::optional<int64_t>();
    return std::optional<int64_t>(r[0][0].as<int64_t>());
  });
}

}  // namespace zentrik::vocabulary
