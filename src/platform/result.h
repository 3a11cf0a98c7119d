#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace zentrik::platform {

// An error travels as a value. `message` is the full text shown to the caller or logged;
// `cause` keeps the wrapped error (what "%w" wraps) so callers can look beneath it.
struct Error {
  std::string message;
  int code = 0;          // optional classification for callers that branch on it (e.g. HTTP status)
  std::string sqlstate;  // five-character SQLSTATE when the error came from PostgreSQL
  std::shared_ptr<const Error> cause;

  // Walks the cause chain looking for a given code.
  bool has(int wanted) const {
    for (const Error* e = this; e; e = e->cause.get())
      if (e->code == wanted) return true;
    return false;
  }
};

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  Error e;
  e.message = fmt::format(f, std::forward<Args>(args)...);
  return e;
}

// Error whose text is `prefix` followed by the wrapped error's text; the wrapped error stays
// attached as the cause. `prefix` normally ends in ": ".
inline Error wrap(std::string prefix, Error inner) {
  Error e;
  e.message = std::move(prefix) + inner.message;
  e.code = inner.code;
  e.sqlstate = inner.sqlstate;
  e.cause = std::make_shared<const Error>(std::move(inner));
  return e;
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace zentrik::platform
