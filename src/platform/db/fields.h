#pragma once

#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/db/pool.h"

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

// `read(row)` of each row in order; a row whose reading throws goes to `on_bad_row` (when set)
// with the error's text and is left out.
template <typename T, typename Read>
std::vector<T> readRows(const pqxx::result& rows, const BadRowHandler& on_bad_row, Read read) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const pqxx::row& r : rows) {
    try {
      out.push_back(read(r));
    } catch (const std::exception& e) {
      if (on_bad_row) on_bad_row(errorFromException(e).message);
    }
  }
  return out;
}

}  // namespace zentrik::platform::db
