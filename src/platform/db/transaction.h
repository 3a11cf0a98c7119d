#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/db/pool.h"
#include "platform/result.h"

namespace zentrik::platform::db {

// Error codes that tell a failed begin or commit from a failed statement of the body.
inline constexpr int kBeginFailed = 1;
inline constexpr int kCommitFailed = 2;

// Runs `body(pqxx::work&) -> Status` in one transaction on a pooled connection; a failing body
// rolls everything back. A failure to begin or to commit is the database error behind the given
// prefix, with the code kBeginFailed or kCommitFailed.
template <typename Body>
platform::Status inTransaction(Pool& pool, std::string_view begin_prefix,
                               std::string_view commit_prefix, Body&& body) {
  return pool.withConnection([&](pqxx::connection& c) -> platform::Status {
    std::optional<pqxx::work> tx;
    try {
      tx.emplace(c);
    } catch (...) {
      platform::Error e = platform::wrap(std::string(begin_prefix), errorFromCurrentException());
      e.code = kBeginFailed;
      return e;
    }
    platform::Status s = body(*tx);
    if (!s) return s;  // the transaction rolls back as it goes out of scope
    try {
      tx->commit();
    } catch (...) {
      platform::Error e = platform::wrap(std::string(commit_prefix), errorFromCurrentException());
      e.code = kCommitFailed;
      return e;
    }
    return {};
  });
}

// Runs `f()` and turns a database exception into an error value.
template <typename F>
auto guarded(F&& f) -> platform::Result<decltype(f())> {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (...) {
    return errorFromCurrentException();
  }
}

}  // namespace zentrik::platform::db
