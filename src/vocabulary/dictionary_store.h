#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "vocabulary/records.h"

namespace zentrik::vocabulary {

// Path ids of dictionaries travel as the text of the path and the database reads them as integers,
// so a text it cannot read fails the statement with the database's own message.

// The caller's dictionaries by id, each with the number of its words.
platform::Result<std::vector<Dictionary>> listDictionaries(pqxx::transaction_base& tx,
                                                           int64_t user_id);

// Returns the new id.
platform::Result<int64_t> insertDictionary(pqxx::transaction_base& tx, const std::string& name,
                                           int64_t user_id);

// Renames the caller's dictionary; returns the rows changed.
platform::Result<int64_t> renameDictionary(pqxx::transaction_base& tx, const std::string& id_text,
                                           const std::string& name, int64_t user_id);

// The owner of a dictionary (see detail::ownerFrom).
platform::Result<std::optional<int64_t>> dictionaryOwner(pqxx::transaction_base& tx,
                                                         const std::string& id_text);

// The same for a dictionary id from a request body.
platform::Result<std::optional<int64_t>> dictionaryOwner(pqxx::transaction_base& tx, int64_t id);

// The three steps of deleting a dictionary, in this order inside one transaction: its words
// (whoever added them), its links to test configurations, the row itself (returns the rows
// deleted).
platform::Status deleteDictionaryWords(pqxx::transaction_base& tx, const std::string& id_text);
platform::Status deleteDictionaryLinks(pqxx::transaction_base& tx, const std::string& id_text);
platform::Result<int64_t> deleteDictionaryRow(pqxx::transaction_base& tx,
                                              const std::string& id_text);

}  // namespace zentrik::vocabulary
