#include "accounts/account_handlers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_store.h"
#include "accounts/orphan_claim.h"
#include "core/config.h"
#include "core/reply.h"
#include "core/tokens.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/db/pool.h"
#include "platform/db/savepoint.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/time.h"

namespace zentrik::accounts {
namespace {

using core::sendErrorWithCORS;
using platform::http::Request;
using platform::http::Response;

platform::OrderedJson userJson(const User& u) {
  // Instants are written with the offset of the configured zone, as the database session reads
  // them.
  const platform::TimeZone zone = core::zoneOrUtc();
  platform::OrderedJson out = platform::OrderedJson::object();
  out["id"] = u.id;
  out["email"] = u.email;
  if (u.name) out["name"] = *u.name;
  out["created_at"] = platform::formatRFC3339(u.created_at, zone);
  out["updated_at"] = platform::formatRFC3339(u.updated_at, zone);
  out["is_active"] = u.is_active;
  out["is_admin"] = u.is_admin;
  if (u.last_login_at) out["last_login_at"] = platform::formatRFC3339(*u.last_login_at, zone);
  return out;
}

Response tokenResponse(const std::string& access_token, const std::string& refresh_token,
                       const User& user) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["access_token"] = access_token;
  out["refresh_token"] = refresh_token;
  out["expires_in"] = core::kAccessTokenLifetimeSeconds;
  out["user"] = userJson(user);
  return core::jsonWithCORS(200, out);
}

// The index key of a refresh token. The token carries 256 random bits, so its plain digest is as
// hard to turn back as the token itself.
std::string tokenLookup(const std::string& refresh_token) {
  // The key must come out the same for the same token every time, which a salted bcrypt hash does
  // not. SHA-256 gives 32 bytes, so the key is 64 hex characters. Changing this form would stop
  // rows already stored from matching by lookup.
  return platform::hexEncode(platform::sha256(refresh_token));
}

// A new refresh token and the bcrypt hash stored for it.
struct NewRefreshToken {
  std::string token;
  std::string hash;
};

// Made and hashed with no connection held: bcrypt takes tens of milliseconds. A failure is logged
// (a failed hash as "Error storing <what>"); the caller answers "Error generating token".
std::optional<NewRefreshToken> newRefreshToken(std::string_view what) {
  platform::Result<std::string> token = core::generateRefreshToken();
  if (!token) {
    platform::logf("Error generating refresh token: {}", token.error().message);
    return std::nullopt;
  }
  platform::Result<std::string> hash = platform::bcryptHash(*token);
  if (!hash) {
    platform::logf("Error storing {}: {}", what, hash.error().message);
    return std::nullopt;
  }
  return NewRefreshToken{std::move(*token), std::move(*hash)};
}

// The login details taken from a request body. The name stays empty unless the caller asked for
// it.
struct Credentials {
  std::string email;
  std::string password;
  std::optional<std::string> name;
};

// Gives nullopt when the body does not parse as an object or a wanted field cannot be read, which
// the handlers answer with 400. Empty strings pass through here, so the caller has to check for
// them itself.
std::optional<Credentials> readCredentials(const Request& req, bool with_name) {
  platform::Result<platform::OrderedJson> body = platform::parseJsonObject(req.body());
  if (!body) return std::nullopt;
  platform::Result<std::string> email = platform::getString(*body, "email");
  platform::Result<std::string> password = platform::getString(*body, "password");
  if (!email || !password) return std::nullopt;
  Credentials out{std::move(*email), std::move(*password), std::nullopt};
  // Login passes false, so a malformed "name" in its body is ignored; in registration the same
  // value makes the whole request invalid.
  if (with_name) {
    platform::Result<std::optional<std::string>> name = platform::getOptionalString(*body, "name");
    if (!name) return std::nullopt;
    out.name = std::move(*name);
  }
  return out;
}

// A new refresh token is answered only once its hash is stored: a token the server cannot
// recognise later would leave the client with a session that silently ends in a day.
Response issueTokenPair(core::App& app, const User& user) {
  platform::Result<std::string> access = core::generateAccessToken(app, user.id);
  if (!access) {
    platform::logf("Error generating access token: {}", access.error().message);
    return sendErrorWithCORS("Error generating token", 500);
  }
  std::optional<NewRefreshToken> refresh = newRefreshToken("refresh token");
  if (!refresh) return sendErrorWithCORS("Error generating token", 500);
  platform::Status stored = app.DB->exec([&](pqxx::nontransaction& tx) {
    return insertRefreshToken(tx, user.id, refresh->hash, tokenLookup(refresh->token));
  });
  if (!stored) {
    platform::logf("Error storing refresh token: {}", stored.error().message);
    return sendErrorWithCORS("Error generating token", 500);
  }
  platform::Status touched =
      app.DB->exec([&](pqxx::nontransaction& tx) { return touchLastLogin(tx, user.id); });
  (void)touched;  // the session works without the login time
  return tokenResponse(*access, refresh->token, user);
}

}  // namespace

Response registerHandler(core::App& app, const Request& req) {
  std::optional<Credentials> in = readCredentials(req, true);
  if (!in) return sendErrorWithCORS("Invalid request body", 400);
  if (in->email.empty() || in->password.empty()) {
    return sendErrorWithCORS("Email and password are required", 400);
  }
  if (in->password.size() < 6) {
    return sendErrorWithCORS("Password must be at least 6 characters", 400);
  }

  platform::Result<bool> exists =
      app.DB->exec([&](pqxx::nontransaction& tx) { return emailExists(tx, in->email); });
  if (!exists) {
    platform::logf("Error checking existing user: {}", exists.error().message);
    return sendErrorWithCORS("Database error", 500);
  }
  if (*exists) return sendErrorWithCORS("Email already registered", 409);

  // Hashed with no connection held: it takes tens of milliseconds.
  platform::Result<std::string> hash = platform::bcryptHash(in->password);
  if (!hash) {
    platform::logf("Error hashing password: {}", hash.error().message);
    return sendErrorWithCORS("Error processing password", 500);
  }

  // The refresh token is made and hashed before the transaction, so no connection waits on
  // bcrypt.
  std::optional<NewRefreshToken> refresh = newRefreshToken("refresh token");
  if (!refresh) return sendErrorWithCORS("Error generating token", 500);

  // The account, its first refresh token and the first account's claim of owner-less rows commit
  // together: an account stored without its token would hold the address and never sign in.
  struct Registered {
    User user;
    std::string access_token;
  };
  // The steps of a registration that answer otherwise than "Error creating user" set it.
  std::optional<Response> failure;
  platform::Result<Registered> registered =
      app.DB->transaction([&](pqxx::work& tx) -> platform::Result<Registered> {
        platform::Result<User> inserted = insertUser(tx, in->email, *hash, in->name);
        if (!inserted) return std::move(inserted).error();
        Registered out{std::move(*inserted), {}};
        // A failed count counts as 0: not the first account.
        platform::Result<int64_t> users = platform::db::underSavepoint(
            tx, [](pqxx::transaction_base& step) { return countUsers(step); });
        if (users && *users == 1) {
          platform::logf("First user registered (ID: {}), claiming all orphaned data", out.user.id);
          claimOrphanedData(tx, out.user.id);
        }
        platform::Result<std::string> access = core::generateAccessToken(app, out.user.id);
        if (!access) {
          platform::logf("Error generating access token: {}", access.error().message);
          failure = sendErrorWithCORS("Error generating token", 500);
          return std::move(access).error();
        }
        out.access_token = std::move(*access);
        platform::Status stored =
            insertRefreshToken(tx, out.user.id, refresh->hash, tokenLookup(refresh->token));
        if (!stored) {
          platform::logf("Error storing refresh token: {}", stored.error().message);
          failure = sendErrorWithCORS("Error generating token", 500);
          return std::move(stored).error();
        }
        return out;
      });
  if (failure) return std::move(*failure);
  if (!registered) {
    // The insert of the user or its transaction: either way no account was stored.
    platform::logf("Error inserting user: {}", registered.error().message);
    return sendErrorWithCORS("Error creating user", 500);
  }
  platform::Status touched = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return touchLastLogin(tx, registered->user.id); });
  (void)touched;  // the session works without the login time
  return tokenResponse(registered->access_token, refresh->token, registered->user);
}

Response loginHandler(core::App& app, const Request& req) {
  std::optional<Credentials> in = readCredentials(req, false);
  if (!in) return sendErrorWithCORS("Invalid request body", 400);
  if (in->email.empty() || in->password.empty()) {
    return sendErrorWithCORS("Email and password are required", 400);
  }

  platform::Result<std::optional<UserWithHash>> found =
      app.DB->exec([&](pqxx::nontransaction& tx) { return findUserByEmail(tx, in->email); });
  if (!found) {
    platform::logf("Error finding user: {}", found.error().message);
    return sendErrorWithCORS("Database error", 500);
  }
  if (!*found) return sendErrorWithCORS("Invalid email or password", 401);
  const UserWithHash& account = **found;
  if (!account.user.is_active) return sendErrorWithCORS("Account is disabled", 403);
  if (!platform::bcryptVerify(account.password_hash, in->password)) {
    return sendErrorWithCORS("Invalid email or password", 401);
  }

  // Owner-less rows belong to the installation's first account; any later account logging in
  // would otherwise take over rows that were never its own.
  platform::Result<bool> claims =
      app.DB->exec([&](pqxx::nontransaction& tx) -> platform::Result<bool> {
        platform::Result<std::optional<int64_t>> first = firstUserId(tx);
        if (!first) return std::move(first).error();
        if (!*first || **first != account.user.id) return false;
        return hasOrphanedData(tx);
      });
  if (claims && *claims) {
    platform::logf("User {} logging in, claiming orphaned data from all tables", account.user.id);
    claimOrphanedData(app, account.user.id);
  }

  return issueTokenPair(app, account.user);
}

Response refreshTokenHandler(core::App& app, const Request& req) {
  platform::Result<platform::OrderedJson> body = platform::parseJsonObject(req.body());
  if (!body) return sendErrorWithCORS("Invalid request body", 400);
  platform::Result<std::string> presented = platform::getString(*body, "refresh_token");
  if (!presented) return sendErrorWithCORS("Invalid request body", 400);
  if (presented->empty()) return sendErrorWithCORS("Refresh token is required", 400);

  const std::string lookup = tokenLookup(*presented);
  platform::Result<std::vector<StoredRefreshToken>> candidates = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return findRefreshTokenCandidates(tx, lookup); });
  if (!candidates) {
    platform::logf("Error querying refresh tokens: {}", candidates.error().message);
    return sendErrorWithCORS("Database error", 500);
  }

  // Compared with no connection held: each bcrypt check takes tens of milliseconds.
  const StoredRefreshToken* used = nullptr;
  for (const StoredRefreshToken& row : *candidates) {
    if (platform::bcryptVerify(row.token_hash, *presented)) {
      used = &row;
      break;
    }
  }
  if (used == nullptr) return sendErrorWithCORS("Invalid or expired refresh token", 401);
  if (!used->user.is_active) return sendErrorWithCORS("Account is disabled", 403);

  platform::Result<std::string> access = core::generateAccessToken(app, used->user.id);
  if (!access) {
    platform::logf("Error generating access token: {}", access.error().message);
    return sendErrorWithCORS("Error generating token", 500);
  }
  std::optional<NewRefreshToken> refresh = newRefreshToken("new refresh token");
  if (!refresh) return sendErrorWithCORS("Error generating token", 500);

  // Removing the used row and storing its successor commit together: of two requests presenting
  // the same token only the one whose delete finds the row goes on, and a failed insert rolls the
  // delete back so the used token still works.
  // A failed delete of the used token, told apart from a failed insert of its successor.
  bool delete_failed = false;
  platform::Result<bool> rotated =
      app.DB->transaction([&](pqxx::work& tx) -> platform::Result<bool> {
        platform::Result<bool> deleted = deleteRefreshToken(tx, used->id);
        if (!deleted) {
          delete_failed = true;
          return std::move(deleted).error();
        }
        if (!*deleted) return false;
        platform::Status stored =
            insertRefreshToken(tx, used->user.id, refresh->hash, tokenLookup(refresh->token));
        if (!stored) return std::move(stored).error();
        return true;
      });
  if (!rotated) {
    if (delete_failed) {
      platform::logf("Error deleting used refresh token: {}", rotated.error().message);
      return sendErrorWithCORS("Database error", 500);
    }
    platform::logf("Error storing new refresh token: {}", rotated.error().message);
    return sendErrorWithCORS("Error generating token", 500);
  }
  if (!*rotated) return sendErrorWithCORS("Invalid or expired refresh token", 401);
  return tokenResponse(*access, refresh->token, used->user);
}

Response logoutHandler(core::App& app, const Request& req, core::UserId user_id) {
  platform::Status deleted =
      app.DB->exec([&](pqxx::nontransaction& tx) { return deleteUserRefreshTokens(tx, *user_id); });
  (void)deleted;  // logging out never fails for the client
  return core::messageWithCORS(200, "Logged out successfully");
}

Response getMeHandler(core::App& app, const Request& req, core::UserId user_id) {
  platform::Result<std::optional<User>> user =
      app.DB->exec([&](pqxx::nontransaction& tx) { return findUserById(tx, *user_id); });
  if (!user || !*user) {
    platform::logf("Error finding user: {}", user ? "no rows in result set" : user.error().message);
    return sendErrorWithCORS("User not found", 404);
  }
  platform::OrderedJson out = platform::OrderedJson::object();
  out["user"] = userJson(**user);
  return core::jsonWithCORS(200, out);
}

}  // namespace zentrik::accounts
