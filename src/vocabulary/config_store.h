#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "vocabulary/records.h"

namespace zentrik::vocabulary {

// Path ids of configurations travel as the text of the path, read as integers by the database.

// The caller's configurations by id.
platform::Result<std::vector<Config>> listConfigs(pqxx::transaction_base& tx, int64_t user_id);

// Returns the new id.
platform::Result<int64_t> insertConfig(pqxx::transaction_base& tx, int64_t words_count,
                                       std::optional<int64_t> max_cards, int64_t user_id);

// One link per call, through a statement prepared once per transaction.
platform::Status prepareInsertConfigLink(pqxx::transaction_base& tx);
platform::Status insertConfigLink(pqxx::transaction_base& tx, const std::string& config_id_text,
                                  int64_t dictionary_id);

// The owner of a configuration (see detail::ownerFrom).
platform::Result<std::optional<int64_t>> configOwner(pqxx::transaction_base& tx,
                                                     const std::string& id_text);

// Sets both numbers (no card limit clears it); returns the rows changed.
platform::Result<int64_t> updateConfig(pqxx::transaction_base& tx, const std::string& id_text,
                                       int64_t words_count, std::optional<int64_t> max_cards);

platform::Status deleteConfigLinks(pqxx::transaction_base& tx, const std::string& id_text);

// Deletes the caller's configuration (its links go with it); returns the rows deleted.
platform::Result<int64_t> deleteConfig(pqxx::transaction_base& tx, const std::string& id_text,
                                       int64_t user_id);

// The linked dictionary ids, ascending.
platform::Result<std::vector<int64_t>> configDictionaryIds(pqxx::transaction_base& tx,
                                                           const std::string& id_text);

// `words_count` of the caller's configuration, nullopt when the caller has none with that id.
platform::Result<std::optional<int64_t>> configWordsCount(pqxx::transaction_base& tx,
                                                          int64_t config_id, int64_t user_id);

}  // namespace zentrik::vocabulary
