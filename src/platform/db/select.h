#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "platform/db/transaction.h"
#include "platform/result.h"

namespace zentrik::platform::db {

// The first column of the statement's first row as a bigint (an id, an owner); nullopt when the
// statement gives no row. A NULL there, like a failed statement, is the error.
template <typename... Params>
Result<std::optional<int64_t>> selectOptionalId(pqxx::transaction_base& tx, const std::string& sql,
                                                const Params&... params) {
  return guarded([&]() -> std::optional<int64_t> {
    pqxx::result rows = tx.exec_params(sql, params...);
    if (rows.empty()) return std::nullopt;
    return rows[0][0].as<int64_t>();
  });
}

}  // namespace zentrik::platform::db
