#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/time.h"

// SQL of accounts and refresh tokens.
namespace zentrik::accounts {

// A users row without its password hash.
struct User {
  int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  platform::Instant created_at;
  platform::Instant updated_at;
  bool is_active = true;
  bool is_admin = false;
  std::optional<platform::Instant> last_login_at;
};

struct UserWithHash {
  User user;
  std::string password_hash;
};

// A live refresh token row together with its account.
struct StoredRefreshToken {
  int64_t id = 0;
  std::string token_hash;
  User user;
};

// Each statement runs in the caller's transaction; an error is the database's own text.

platform::Result<bool> emailExists(pqxx::transaction_base& tx, const std::string& email);
platform::Result<User> insertUser(pqxx::transaction_base& tx, const std::string& email,
                                  const std::string& password_hash,
                                  const std::optional<std::string>& name);
platform::Result<int64_t> countUsers(pqxx::transaction_base& tx);
platform::Result<std::optional<int64_t>> firstUserId(pqxx::transaction_base& tx);
platform::Result<std::optional<UserWithHash>> findUserByEmail(pqxx::transaction_base& tx,
                                                              const std::string& email);
platform::Result<std::optional<User>> findUserById(pqxx::transaction_base& tx, int64_t user_id);
platform::Status touchLastLogin(pqxx::transaction_base& tx, int64_t user_id);

platform::Status insertRefreshToken(pqxx::transaction_base& tx, int64_t user_id,
                                    const std::string& token_hash, const std::string& token_lookup);
// Live rows whose lookup equals `token_lookup`, then the live rows that have no lookup at all.
// A row that cannot be read is left out.
platform::Result<std::vector<StoredRefreshToken>> findRefreshTokenCandidates(
    pqxx::transaction_base& tx, const std::string& token_lookup);
// Whether this call removed the row (false: it was already gone).
platform::Result<bool> deleteRefreshToken(pqxx::transaction_base& tx, int64_t token_id);
platform::Status deleteUserRefreshTokens(pqxx::transaction_base& tx, int64_t user_id);

// Whether any of the tables that accept owner-less rows holds one.
platform::Result<bool> hasOrphanedData(pqxx::transaction_base& tx);

}  // namespace zentrik::accounts
