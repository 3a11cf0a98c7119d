#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace zentrik::platform {

// What went wrong, in the few classes a caller may answer differently. The HTTP status is chosen
// where the answer is built, from the kind or by the handler itself; it never travels in the
// error. Which step of a module failed is that module's own business (its own result type or
// its own structure), never a kind.
enum class ErrorKind {
  kInternal,      // anything else: a failed statement, an escaped exception, a broken invariant
  kInvalidInput,  // the request cannot be carried out as sent
  kNotFound,      // what the request names does not exist (or is not the caller's)
};

// An error travels as a value. `message` is the full text shown to the caller or logged;
// `cause` keeps the wrapped error (what "%w" wraps) so callers can look beneath it.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kInternal;
  std::string sqlstate;  // five-character SQLSTATE when the error came from PostgreSQL
  std::shared_ptr<const Error> cause;
};

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  Error e;
  e.message = fmt::format(f, std::forward<Args>(args)...);
  return e;
}

// An error of the given kind with the given text.
inline Error errorOfKind(ErrorKind kind, std::string message) {
  Error e;
  e.message = std::move(message);
  e.kind = kind;
  return e;
}

// Error whose text is `prefix` followed by the wrapped error's text; the wrapped error stays
// attached as the cause. `prefix` normally ends in ": ".
inline Error wrap(std::string prefix, Error inner) {
  Error e;
  e.message = std::move(prefix) + inner.message;
  e.kind = inner.kind;
  e.sqlstate = inner.sqlstate;
  e.cause = std::make_shared<const Error>(std::move(inner));
  return e;
}

// A value or an error. `E` is Error everywhere except in a module that reports which of its own
// steps failed; it then names its own error type (the step and an Error, say).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::move(error)) {}  // NOLINT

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

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace zentrik::platform
