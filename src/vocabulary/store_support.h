#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "platform/db/pool.h"
#include "platform/db/transaction.h"
#include "platform/result.h"

namespace zentrik::vocabulary::detail {

// Database exceptions become error values carrying the server's text.
using platform::db::guarded;

// Whether an id from outside fits the integer id columns. One that does not names no row: it is
// answered as not found instead of failing the statement.
inline bool fitsIdColumn(int64_t id) {
  return id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max();
}

// The owner read by an id look-up: nullopt without a row. A row without owner fails the way
// scanning NULL into an integer does: such a row belongs to nobody and is not silently taken
// for the caller's.
inline platform::Result<std::optional<int64_t>> ownerFrom(const pqxx::result& r) {
  if (r.empty()) return std::optional<int64_t>();
  if (r[0][0].is_null()) {
    return platform::errorf(
        "sql: Scan error on column index 0, name \"user_id\": converting NULL to int is "
        "unsupported");
  }
  return std::optional<int64_t>(r[0][0].as<int64_t>());
}

// Registers a named statement on the transaction's connection and has the server parse it now,
// so a bad statement fails here and not at its first row. Definitions stay with the pooled
// connection; registering the same text again is a no-op.
inline platform::Status prepareNow(pqxx::transaction_base& tx, const std::string& name,
                                   const std::string& sql) {
  return guarded([&] {
    tx.conn().prepare(name, sql);
    tx.conn().prepare_now(name);
  });
}

}  // namespace zentrik::vocabulary::detail
