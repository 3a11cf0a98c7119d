/*
 * Runs the SQL for accounts and refresh tokens inside a transaction that the caller owns, so the
 * caller decides which statements commit together. Each function passes a constant statement
 * through guarded, which hands a failure back as a Result or Status. User rows from the insert,
 * the lookups and the token query all go through readUser, which finds columns by name, so those
 * statements must keep the same aliases. An absent row is reported as an empty optional, false or
 * an empty vector, distinct from a database error.
 */
#include "accounts/account_store.h"

#include <chrono>
#include <utility>

#include "platform/db/fields.h"
#include "platform/db/transaction.h"

namespace zentrik::accounts {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;

// Instants travel as whole microseconds since the epoch (PostgreSQL's own precision), so nothing
// depends on the text form of the session's time zone.
constexpr const char* kSelectUserIdByEmail = "SELECT id FROM users WHERE email = $1";

// NOW() is the start time of the transaction in PostgreSQL, so created_at and updated_at are equal
// in a new row. RETURNING hands back the stored row, including the generated id, without a second
// query.
constexpr const char* kInsertUser = R"sql(
  INSERT INTO users (email, password_hash, name, created_at, updated_at, is_active, is_admin)
  VALUES ($1, $2, $3, NOW(), NOW(), true, false)
  RETURNING id, email, name,
    (EXTRACT(EPOCH FROM created_at) * 1000000)::bigint AS created_micros,
    (EXTRACT(EPOCH FROM updated_at) * 1000000)::bigint AS updated_micros,
    is_active, is_admin,
    (EXTRACT(EPOCH FROM last_login_at) * 1000000)::bigint AS last_login_micros)sql";

constexpr const char* kCountUsers = "SELECT COUNT(*) FROM users";

// MIN over an empty table still yields one row, holding NULL.
constexpr const char* kSelectFirstUserId = "SELECT MIN(id) FROM users";

// Selects the same user columns and aliases as the other user queries, plus the hash, which is
// read separately so that User never carries it.
constexpr const char* kSelectUserWithHashByEmail = R"sql(
  SELECT id, email, name,
    (EXTRACT(EPOCH FROM created_at) * 1000000)::bigint AS created_micros,
    (EXTRACT(EPOCH FROM updated_at) * 1000000)::bigint AS updated_micros,
    is_active, is_admin,
    (EXTRACT(EPOCH FROM last_login_at) * 1000000)::bigint AS last_login_micros,
    password_hash
  FROM users WHERE email = $1)sql";

constexpr const char* kSelectUserById = R"sql(
  SELECT id, email, name,
    (EXTRACT(EPOCH FROM created_at) * 1000000)::bigint AS created_micros,
    (EXTRACT(EPOCH FROM updated_at) * 1000000)::bigint AS updated_micros,
    is_active, is_admin,
    (EXTRACT(EPOCH FROM last_login_at) * 1000000)::bigint AS last_login_micros
  FROM users WHERE id = $1)sql";

constexpr const char* kTouchLastLogin = "UPDATE users SET last_login_at = NOW() WHERE id = $1";

// expires_at is stored as NULL, which the candidate query treats as never expiring; such a token
// stays usable until its row is deleted.
constexpr const char* kInsertRefreshToken = R"sql(
  INSERT INTO refresh_tokens (user_id, token_hash, token_lookup, expires_at)
  VALUES ($1, $2, $3, NULL))sql";

// The indexed match comes first, so the bcrypt check of the right row is normally the only one;
// rows from before the lookup column follow and are checked one by one.
constexpr const char* kSelectRefreshTokenCandidates = R"sql(
  SELECT rt.id AS token_id, rt.token_hash,
    u.id, u.email, u.name,
    (EXTRACT(EPOCH FROM u.created_at) * 1000000)::bigint AS created_micros,
    (EXTRACT(EPOCH FROM u.updated_at) * 1000000)::bigint AS updated_micros,
    u.is_active, u.is_admin,
    (EXTRACT(EPOCH FROM u.last_login_at) * 1000000)::bigint AS last_login_micros
  FROM refresh_tokens rt
  JOIN users u ON u.id = rt.user_id
  WHERE (rt.token_lookup = $1 OR rt.token_lookup IS NULL)
    AND (rt.expires_at IS NULL OR rt.expires_at > NOW())
  ORDER BY rt.token_lookup IS NULL)sql";

// RETURNING makes the deleted row visible as a result row, which is how deleteRefreshToken tells a
// removal from a miss.
constexpr const char* kDeleteRefreshToken = "DELETE FROM refresh_tokens WHERE id = $1 RETURNING id";

constexpr const char* kDeleteUserRefreshTokens = "DELETE FROM refresh_tokens WHERE user_id = $1";

// EXISTS yields true or false and never NULL, so the single value can be read as a plain bool. A
// table that gains owner-less rows needs its own line here, or a login will not notice them.
constexpr const char* kSelectHasOrphanedData = R"sql(
  SELECT EXISTS (SELECT 1 FROM projects WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM entries WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM nodes WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM dictionaries WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM words WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM progress WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM configs WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM telegram_integrations WHERE user_id IS NULL)
      OR EXISTS (SELECT 1 FROM weekly_goals WHERE user_id IS NULL))sql";

// For example, 1500000 becomes the instant 1.5 seconds after the epoch.
platform::Instant instantFromMicros(int64_t micros) {
  return platform::Instant(std::chrono::microseconds(micros));
}

// The null test must come first: converting a NULL field to int64_t throws.
std::optional<platform::Instant> optionalInstant(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return instantFromMicros(f.as<int64_t>());
}

// Where a result holds the user columns every user query selects: id, email, name, the three
// instants as microseconds (created_micros, updated_micros, last_login_micros), is_active and
// is_admin, looked up by name once per result rather than per row.
struct UserColumns {
  // `source` is a result or a single row: either looks a column up by name.
  template <typename Source>
  explicit UserColumns(const Source& source)
      : id(source.column_number("id")),
        email(source.column_number("email")),
        name(source.column_number("name")),
        created_micros(source.column_number("created_micros")),
        updated_micros(source.column_number("updated_micros")),
        is_active(source.column_number("is_active")),
        is_admin(source.column_number("is_admin")),
        last_login_micros(source.column_number("last_login_micros")) {}

  // Positions fit only results with the same select list as the source; using them on another
  // query's rows would read the wrong columns.
  pqxx::row::size_type id, email, name, created_micros, updated_micros, is_active, is_admin,
      last_login_micros;
};

// Only name and last_login_at may be NULL. A NULL in any other column makes its conversion throw,
// so callers run this under guarded or their own try block.
User readUser(const pqxx::row& r, const UserColumns& at) {
  User u;
  u.id = r[at.id].as<int64_t>();
  u.email = r[at.email].as<std::string>();
  u.name = platform::db::optionalField<std::string>(r[at.name]);
  u.created_at = instantFromMicros(r[at.created_micros].as<int64_t>());
  u.updated_at = instantFromMicros(r[at.updated_micros].as<int64_t>());
  u.is_active = r[at.is_active].as<bool>();
  u.is_admin = r[at.is_admin].as<bool>();
  u.last_login_at = optionalInstant(r[at.last_login_micros]);
  return u;
}

// The user of a row read on its own.
User readUser(const pqxx::row& r) { return readUser(r, UserColumns(r)); }

}  // namespace

Result<bool> emailExists(pqxx::transaction_base& tx, const std::string& email) {
  return guarded([&] { return !tx.exec_params(kSelectUserIdByEmail, email).empty(); });
}

// An absent name is sent as SQL NULL. exec_params1 throws unless exactly one row comes back, so a
// success always carries a stored user.
Result<User> insertUser(pqxx::transaction_base& tx, const std::string& email,
                        const std::string& password_hash, const std::optional<std::string>& name) {
  return guarded(
      [&] { return readUser(tx.exec_params1(kInsertUser, email, password_hash, name)); });
}

// Within the transaction that inserted a user, the count includes that new row: registering into
// an empty table gives 1, not 0, which is what registration compares against.
Result<int64_t> countUsers(pqxx::transaction_base& tx) {
  return guarded([&] { return tx.exec_params1(kCountUsers)[0].as<int64_t>(); });
}

// Gives the lowest id still present, so with accounts 3 and 7 it is 3. An empty table gives
// nullopt rather than an error.
Result<std::optional<int64_t>> firstUserId(pqxx::transaction_base& tx) {
  return guarded([&]() -> std::optional<int64_t> {
    pqxx::row r = tx.exec_params1(kSelectFirstUserId);
    if (r[0].is_null()) return std::nullopt;
    return r[0].as<int64_t>();
  });
}

// Disabled accounts are returned too; the login handler checks is_active itself in order to answer
// differently for them.
Result<std::optional<UserWithHash>> findUserByEmail(pqxx::transaction_base& tx,
                                                    const std::string& email) {
  return guarded([&]() -> std::optional<UserWithHash> {
    pqxx::result rows = tx.exec_params(kSelectUserWithHashByEmail, email);
    if (rows.empty()) return std::nullopt;
    return UserWithHash{readUser(rows[0]), rows[0]["password_hash"].as<std::string>()};
  });
}

Result<std::optional<User>> findUserById(pqxx::transaction_base& tx, int64_t user_id) {
  return guarded([&]() -> std::optional<User> {
    pqxx::result rows = tx.exec_params(kSelectUserById, user_id);
    if (rows.empty()) return std::nullopt;
    return readUser(rows[0]);
  });
}

// An id that matches no row updates nothing and still counts as success.
Status touchLastLogin(pqxx::transaction_base& tx, int64_t user_id) {
  return guarded([&] { tx.exec_params(kTouchLastLogin, user_id); });
}

Status insertRefreshToken(pqxx::transaction_base& tx, int64_t user_id,
                          const std::string& token_hash, const std::string& token_lookup) {
  return guarded([&] { tx.exec_params(kInsertRefreshToken, user_id, token_hash, token_lookup); });
}

Result<std::vector<StoredRefreshToken>> findRefreshTokenCandidates(
    pqxx::transaction_base& tx, const std::string& token_lookup) {
  // The result is held in client memory, so reading its fields below sends nothing more to the
  // database.
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectRefreshTokenCandidates, token_lookup); });
  if (!rows) return std::move(rows).error();
  // Column positions are resolved once, before the loop, and work even when there are no rows. A
  // missing column fails the whole call here, whereas inside the loop it would look like
  // unreadable rows and yield an empty list.
  Result<UserColumns> at = guarded([&] { return UserColumns(*rows); });
  if (!at) return std::move(at).error();
  // The token's own id has the alias token_id because the plain name "id" is the user's id, which
  // UserColumns looks up.
  Result<pqxx::row::size_type> token_id = guarded([&] { return rows->column_number("token_id"); });
  Result<pqxx::row::size_type> token_hash =
      guarded([&] { return rows->column_number("token_hash"); });
  if (!token_id) return std::move(token_id).error();
  if (!token_hash) return std::move(token_hash).error();
  std::vector<StoredRefreshToken> out;
  // Keeps the query's order, so rows matching the lookup stay ahead of those without one.
  for (const pqxx::row& r : *rows) {
    try {
      out.push_back(
          {r[*token_id].as<int64_t>(), r[*token_hash].as<std::string>(), readUser(r, *at)});
    } catch (const std::exception&) {
      // An unreadable row cannot be the presented token; the others still can.
    }
  }
  return out;
}

// Of two transactions deleting the same row at PostgreSQL's default isolation level, the second
// waits for the first. It gets false if the first commits, and true if the first rolls back and
// leaves the row in place. Token rotation relies on this to let one request through.
Result<bool> deleteRefreshToken(pqxx::transaction_base& tx, int64_t token_id) {
  return guarded([&] { return !tx.exec_params(kDeleteRefreshToken, token_id).empty(); });
}

// A user with no tokens left is a success as well, so repeating a logout does no harm.
Status deleteUserRefreshTokens(pqxx::transaction_base& tx, int64_t user_id) {
  return guarded([&] { tx.exec_params(kDeleteUserRefreshTokens, user_id); });
}

Result<bool> hasOrphanedData(pqxx::transaction_base& tx) {
  return guarded([&] { return tx.exec_params1(kSelectHasOrphanedData)[0].as<bool>(); });
}

}  // namespace zentrik::accounts
