#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "journal/score_message.h"
#include "platform/result.h"

namespace zentrik::journal {

// An entry's owner (none for a message stored without an author) and its created date as the
// database writes it (read back unchanged into the nodes of an edit).
struct EntryOwner {
  std::optional<int64_t> user_id;
  std::string created_date;
};

// Each runs in the caller's transaction; the error is the database's own text.

// nullopt when there is no entry of that id.
platform::Result<std::optional<EntryOwner>> readEntryOwner(pqxx::transaction_base& tx,
                                                           int64_t entry_id);

// Replaces the entry's nodes and text, creating the caller's missing projects; the nodes carry
// `created_date`. Run it in one transaction: a failure leaves the transaction unusable.
platform::Status replaceEntryContent(pqxx::transaction_base& tx, int64_t entry_id, int64_t user_id,
                                     const std::string& text,
                                     const std::vector<ProcessedNode>& nodes,
                                     const std::string& created_date);

// Deletes the caller's entry (its nodes go with it); gives the number of rows deleted.
platform::Result<int64_t> deleteEntry(pqxx::transaction_base& tx, int64_t entry_id,
                                      int64_t user_id);

}  // namespace zentrik::journal
