#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/db/pool.h"
#include "platform/result.h"

namespace zentrik::platform::db {

// The step of a transaction run that failed: no connection could be lent, the transaction could
// not begin, the body failed (its own error, or an exception that escaped it), or the commit.
enum class TransactionStep { kLease, kBegin, kBody, kCommit };

struct TransactionError {
  TransactionStep step = TransactionStep::kBody;
  platform::Error error;
};

// The outcome of inTransaction: success, or the failed step and its error. Converts to a plain
// Status for callers that do not tell the steps apart.
class [[nodiscard]] TransactionStatus {
 public:
  TransactionStatus() = default;
  TransactionStatus(TransactionStep step, platform::Error error)
      : failure_(TransactionError{step, std::move(error)}) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  TransactionStep failedStep() const { return failure_->step; }
  const platform::Error& error() const& { return failure_->error; }
  platform::Error&& error() && { return std::move(failure_->error); }

  operator platform::Status() const& {  // NOLINT: implicit by design
    if (ok()) return {};
    return failure_->error;
  }
  operator platform::Status() && {  // NOLINT
    if (ok()) return {};
    return std::move(failure_->error);
  }

 private:
  std::optional<TransactionError> failure_;
};

// Runs `body(pqxx::work&) -> Status` in one transaction on a pooled connection; a failing body
// rolls everything back. A failure to begin or to commit is the database error behind the given
// prefix; the body's errors come back as they are, an exception escaping it as its error value.
template <typename Body>
TransactionStatus inTransaction(Pool& pool, std::string_view begin_prefix,
                                std::string_view commit_prefix, Body&& body) {
  std::optional<TransactionStep> failed;
  platform::Status s = pool.withConnection([&](pqxx::connection& c) -> platform::Status {
    std::optional<pqxx::work> tx;
    try {
      tx.emplace(c);
    } catch (...) {
      failed = TransactionStep::kBegin;
      return platform::wrap(std::string(begin_prefix), errorFromCurrentException());
    }
    platform::Status done;
    try {
      done = body(*tx);
    } catch (const pqxx::broken_connection&) {
      failed = TransactionStep::kBody;
      throw;  // the pool drops the connection and makes the error
    } catch (...) {
      failed = TransactionStep::kBody;
      return errorFromCurrentException();
    }
    if (!done) {
      failed = TransactionStep::kBody;
      return done;  // the transaction rolls back as it goes out of scope
    }
    try {
      tx->commit();
    } catch (...) {
      failed = TransactionStep::kCommit;
      return platform::wrap(std::string(commit_prefix), errorFromCurrentException());
    }
    return {};
  });
  if (s) return {};
  return TransactionStatus(failed.value_or(TransactionStep::kLease), std::move(s).error());
}

// Runs `f()` and turns a database exception into an error value: a Status for void, the Result
// itself when `f` gives one, else a Result of its value.
template <typename F>
auto guarded(F&& f) -> typename detail::Lift<decltype(f())>::type {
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
