#pragma once

#include <optional>
#include <pqxx/pqxx>

namespace zentrik::platform::db {

// A nullable column as an optional: NULL is nullopt, any other value is read as `T` (and throws
// like pqxx::field::as when it cannot be).
template <typename T>
std::optional<T> optionalField(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<T>();
}

}  // namespace zentrik::platform::db
