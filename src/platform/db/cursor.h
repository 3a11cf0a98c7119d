#pragma once

#include <cstddef>
#include <pqxx/pqxx>
#include <string>
#include <type_traits>
#include <utility>

namespace zentrik::platform::db {

// How many rows a long list fetches at a time: enough that the round trips cost little beside
// the rows, few enough that a batch stays small beside the answer written from it.
inline constexpr size_t kCursorBatchRows = 1000;

// Runs the SELECT `statement` with its parameters as the cursor `name` of the open transaction
// `tx` and hands its rows to `take` one fetched batch of at most `batch` rows at a time, in the
// statement's order; a batch is dropped before the next is fetched, so a long result is never
// held whole. A `take` that returns bool stops the fetching by returning false (the reader of
// the rows went away). The cursor lives until the transaction ends. Errors throw as from
// exec_params.
template <typename Take, typename... Args>
void eachRowBatch(pqxx::dbtransaction& tx, const std::string& name, const std::string& statement,
                  size_t batch, Take&& take, Args&&... args) {
  const std::string cursor = tx.quote_name(name);
  tx.exec_params("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + statement,
                 std::forward<Args>(args)...);
  const std::string fetch = "FETCH FORWARD " + std::to_string(batch) + " FROM " + cursor;
  for (;;) {
    pqxx::result rows = tx.exec(fetch);
    if (!rows.empty()) {
      if constexpr (std::is_same_v<std::invoke_result_t<Take&, const pqxx::result&>, bool>) {
        if (!take(rows)) break;
      } else {
        take(rows);
      }
    }
    if (rows.size() < batch) break;
  }
}

}  // namespace zentrik::platform::db
