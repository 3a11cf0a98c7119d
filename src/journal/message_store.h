#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/score_message.h"
#include "platform/db/pool.h"
#include "platform/result.h"

namespace zentrik::journal {

// An entry's owner (none for a message stored without an author) and its created date as the
// database writes it (read back unchanged into the nodes of an edit).
struct EntryOwner {
  std::optional<int64_t> user_id;
  std::string created_date;
};

// nullopt when there is no entry of that id.
platform::Result<std::optional<EntryOwner>> readEntryOwner(platform::db::Pool& pool,
                                                           int64_t entry_id);

// Replaces the entry's nodes and text in one transaction, creating the caller's missing
// projects; the nodes carry `created_date`. The error is the database's own text.
platform::Status replaceEntryContent(platform::db::Pool& pool, int64_t entry_id, int64_t user_id,
                                     const std::string& text,
                                     const std::vector<ProcessedNode>& nodes,
                                     const std::string& created_date);

// Deletes the caller's entry (its nodes go with it); gives the number of rows deleted.
platform::Result<int64_t> deleteEntry(platform::db::Pool& pool, int64_t entry_id, int64_t user_id);

}  // namespace zentrik::journal
