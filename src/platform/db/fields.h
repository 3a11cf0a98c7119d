#pragma once

#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>

namespace zentrik::platform::db {

// A nullable column as an optional: NULL is nullopt, any other value is read as `T` (and throws
// like pqxx::field::as when it cannot be).
template <typename T>
std::optional<T> optionalField(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<T>();
}

// Where a list reader reports a row it cannot read, with the reading error's text; the row is
// left out of the list.
using BadRowHandler = std::function<void(const std::string&)>;

}  // namespace zentrik::platform::db
