#pragma once

#include <pqxx/pqxx>
#include <string>
#include <utility>

namespace zentrik::platform::db {

// A statement that runs on most requests of a hot route, where parsing and planning it every
// time costs as much as executing it. Each pooled connection prepares it the first time it runs
// it there (one extra round trip per connection) and afterwards only binds and executes it; a
// fresh connection, after a broken one was thrown away, prepares it again. The name must be
// unique among the server's statements: define each one once, as a constant beside its use.
struct PreparedStatement {
  std::string name;
  std::string sql;
};

// Runs `statement` with `args` in `tx`, as tx.exec_params(statement.sql, args...) would.
template <typename... Args>
pqxx::result execPrepared(pqxx::transaction_base& tx, const PreparedStatement& statement,
                          Args&&... args) {
  // Defining it again with the same text is a look-up; the server sees it on its first use.
  tx.conn().prepare(statement.name, statement.sql);
  return tx.exec_prepared(statement.name, std::forward<Args>(args)...);
}

template <typename... Args>
pqxx::row execPrepared1(pqxx::transaction_base& tx, const PreparedStatement& statement,
                        Args&&... args) {
  tx.conn().prepare(statement.name, statement.sql);
  return tx.exec_prepared1(statement.name, std::forward<Args>(args)...);
}

}  // namespace zentrik::platform::db
