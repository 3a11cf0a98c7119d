#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zentrik::platform::db {

// Turns a pqxx / std exception into an error value. SQL errors keep the server's primary message
// (without the "ERROR:" prefix and the statement echo) and their SQLSTATE.
Error errorFromException(const std::exception& e);
Error errorFromCurrentException();

// A statement parameter travels as a C string, so a NUL byte inside a value would silently cut it
// short (an entry losing its placeholders, a row stored under another name). PostgreSQL text
// cannot hold that byte anyway: check texts from outside before writing them, and such a value is
// refused with the error the server gives for the byte itself (SQLSTATE 22021).
inline Status checkStorableText(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  Error e = errorf("invalid byte sequence for encoding \"UTF8\": 0x00");
  e.sqlstate = "22021";
  return e;
}

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename R>
struct Lift {
  using type = Result<R>;
};
template <typename T>
struct Lift<Result<T>> {
  using type = Result<T>;
};
template <>
struct Lift<void> {
  using type = Status;
};

// The connection proved broken while a transaction was being opened, before any statement of
// the caller went out (pqxx checks the session when it opens one): the work can safely run again
// on a fresh connection.
struct BrokenBeforeUse : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename Tx>
void begin(std::optional<Tx>& tx, pqxx::connection& c) {
  try {
    tx.emplace(c);
  } catch (const pqxx::broken_connection& e) {
    throw BrokenBeforeUse(e.what());
  }
}
}  // namespace detail

// A fixed-size pool of PostgreSQL connections, opened lazily up to `max_size`. A connection that
// broke is thrown away and a fresh one is opened on the next lease, so the server survives a
// database restart. One that broke while idle (its session ended by a restart or by an
// administrator) is found out before it is lent, or at the latest when its transaction is being
// opened, and the request runs on a fresh connection instead of failing; one that breaks once the
// caller's statements went out fails that request. Every session runs with the options of the
// connection string (the time zone among them).
class Pool {
 public:
  struct Options {
    size_t max_size = 32;
    std::chrono::milliseconds acquire_timeout{30000};
  };

  // Opens the first connection right away so a wrong setting is reported at start-up.
  static Result<std::shared_ptr<Pool>> open(std::string conninfo, Options options);
  static Result<std::shared_ptr<Pool>> open(std::string conninfo) {
    return open(std::move(conninfo), Options{});
  }

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Round trip to the server on a pooled connection.
  Status ping();

  const std::string& conninfo() const { return conninfo_; }

  // Changes how many connections the pool may open (at least one); connections above a lowered
  // size close as they come back.
  void setMaxSize(size_t max_size);
  size_t maxSize();

  // Runs `fn(pqxx::work&)` in one transaction; commits when `fn` returns success (a non-Result
  // value, void, or an ok Result) and rolls back otherwise. Exceptions become error values.
  template <typename F>
  auto transaction(F&& fn) -> typename detail::Lift<std::invoke_result_t<F, pqxx::work&>>::type {
    return withConnection([&](pqxx::connection& c) ->
                          typename detail::Lift<std::invoke_result_t<F, pqxx::work&>>::type {
                            std::optional<pqxx::work> tx;
                            detail::begin(tx, c);
                            using R = std::invoke_result_t<F, pqxx::work&>;
                            if constexpr (std::is_void_v<R>) {
                              fn(*tx);
                              tx->commit();
                              return {};
                            } else if constexpr (detail::IsResult<R>::value) {
                              R r = fn(*tx);
                              if (r.ok()) tx->commit();
                              return r;
                            } else {
                              R r = fn(*tx);
                              tx->commit();
                              return r;
                            }
                          });
  }

  // Runs `fn(pqxx::nontransaction&)`: each statement commits on its own (autocommit), as
  // single statements outside a transaction do.
  template <typename F>
  auto exec(F&& fn) -> typename detail::Lift<std::invoke_result_t<F, pqxx::nontransaction&>>::type {
    return withConnection(
        [&](pqxx::connection& c) ->
        typename detail::Lift<std::invoke_result_t<F, pqxx::nontransaction&>>::type {
          std::optional<pqxx::nontransaction> tx;
          detail::begin(tx, c);
          using R = std::invoke_result_t<F, pqxx::nontransaction&>;
          if constexpr (std::is_void_v<R>) {
            fn(*tx);
            return {};
          } else {
            return fn(*tx);
          }
        });
  }

  // Lends one connection to `fn(pqxx::connection&)`; the lowest-level entry point.
  template <typename F>
  auto withConnection(F&& fn) ->
      typename detail::Lift<std::invoke_result_t<F, pqxx::connection&>>::type {
    using Out = typename detail::Lift<std::invoke_result_t<F, pqxx::connection&>>::type;
    for (int attempt = 0;; ++attempt) {
      Result<std::unique_ptr<pqxx::connection>> lease = acquire();
      if (!lease) return Out(std::move(lease).error());
      std::unique_ptr<pqxx::connection> conn = std::move(*lease);
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F, pqxx::connection&>>) {
          fn(*conn);
          release(std::move(conn));
          return Out();
        } else {
          Out r = fn(*conn);
          release(std::move(conn));
          return r;
        }
      } catch (const detail::BrokenBeforeUse& e) {
        discard(std::move(conn));
        if (attempt == 0) continue;  // once: a second broken connection means the server is away
        Error err;
        err.message = e.what();
        return Out(std::move(err));
      } catch (const pqxx::broken_connection&) {
        Error e = errorFromCurrentException();
        discard(std::move(conn));
        return Out(std::move(e));
      } catch (...) {
        Error e = errorFromCurrentException();
        release(std::move(conn));
        return Out(std::move(e));
      }
    }
  }

 private:
  Pool(std::string conninfo, Options options);
  Result<std::unique_ptr<pqxx::connection>> acquire();
  void release(std::unique_ptr<pqxx::connection> conn);
  void discard(std::unique_ptr<pqxx::connection> conn);

  std::string conninfo_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  size_t open_count_ = 0;
};

}  // namespace zentrik::platform::db
