#pragma once

#include <pqxx/pqxx>
#include <type_traits>

#include "platform/db/pool.h"
#include "platform/result.h"

namespace zentrik::platform::db {

// Runs `fn(tx)` under a savepoint of the transaction `tx`, for a step whose failure the caller
// only logs: when `fn` fails (an error value or an exception), the transaction is rolled back to
// the savepoint and stays usable; otherwise the savepoint is released. Steps may nest.
// (pqxx::subtransaction is no help here: it opens its savepoint only on its first exec(), so
// statements sent with exec_params() would run outside it.)
template <typename F>
auto underSavepoint(pqxx::transaction_base& tx, F&& fn) ->
    typename detail::Lift<std::invoke_result_t<F, pqxx::transaction_base&>>::type {
  using R = std::invoke_result_t<F, pqxx::transaction_base&>;
  using Out = typename detail::Lift<R>::type;
  try {
    tx.exec("SAVEPOINT zentrik_step");
  } catch (...) {
    return Out(errorFromCurrentException());
  }
  Out out = [&]() -> Out {
    try {
      if constexpr (std::is_void_v<R>) {
        fn(tx);
        return Out();
      } else {
        return fn(tx);
      }
    } catch (...) {
      return Out(errorFromCurrentException());
    }
  }();
  try {
    tx.exec(out.ok() ? "RELEASE SAVEPOINT zentrik_step" : "ROLLBACK TO SAVEPOINT zentrik_step");
  } catch (...) {
    if (out.ok()) return Out(errorFromCurrentException());
  }
  return out;
}

}  // namespace zentrik::platform::db
