/*
 * Runs the tracking statements inside a transaction that the caller owns and must commit. Each
 * statement goes through guarded, which turns a thrown database or conversion error into a
 * returned one. An invite is locked until the transaction ends, so inserting the relation and
 * deleting the invite belong in the same transaction as the lock. Relation lists and tracked ids
 * drop an unreadable row and report it through the callback, whereas the other reads fail as a
 * whole.
 */
#include "statistics/tracking_store.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/db/arrays.h"
#include "platform/db/transaction.h"

namespace zentrik::statistics {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;

// The expiry comes from the database's clock, the one the locking query compares with. NOW() is
// the start of the transaction: one begun at 10:00 gives an invite that ends at 11:00, however
// late the insert runs in it.
constexpr const char* kInsertTrackingInvite = R"sql(
  INSERT INTO tracking_invite_tokens (user_id, token, expires_at)
  VALUES ($1, $2, NOW() + INTERVAL '1 hour'))sql";

// Instants travel as microseconds since the epoch, so no session zone can shift them.
constexpr const char* kSelectTrackingInvite = R"sql(
  SELECT user_id, (EXTRACT(EPOCH FROM expires_at) * 1000000)::bigint
    FROM tracking_invite_tokens WHERE token = $1)sql";

// A second acceptance of the same token waits here for the first. Under PostgreSQL's default
// isolation it then finds no row if the first has deleted the invite and committed. The comparison
// is strict, so an invite is closed at the very instant it expires.
constexpr const char* kLockOpenTrackingInvite = R"sql(
  SELECT user_id, (EXTRACT(EPOCH FROM expires_at) * 1000000)::bigint
    FROM tracking_invite_tokens WHERE token = $1 AND expires_at > NOW()
     FOR UPDATE)sql";

constexpr const char* kDeleteTrackingInvite = R"sql(
  DELETE FROM tracking_invite_tokens WHERE token = $1)sql";

// COALESCE falls back to the e-mail address for a NULL name; an empty name is kept as it is.
constexpr const char* kSelectShownName = R"sql(
  SELECT COALESCE(name, email) FROM users WHERE id = $1)sql";

// A repeated pair leaves the existing row untouched, with its id and creation time. The conflict
// target needs a unique constraint or index on the two columns.
constexpr const char* kInsertTrackingRelation = R"sql(
  INSERT INTO user_tracking (tracker_id, tracked_id) VALUES ($1, $2)
  ON CONFLICT (tracker_id, tracked_id) DO NOTHING)sql";

// The relations of the user $1 on the `own` side, each with the user on the other side.
std::string selectRelations(std::string_view own, std::string_view other) {
  // Just the two column names are formatted into the text, and they come from the constants below;
  // the user id stays a bound parameter. The placeholders are filled in the order join column,
  // then filter column, the reverse of the function's own parameters.
  return fmt::format(R"sql(
  SELECT ut.id AS relation_id, u.id AS user_id, COALESCE(u.name, u.email) AS name, u.email,
         (EXTRACT(EPOCH FROM ut.created_at) * 1000000)::bigint AS created_micros
    FROM user_tracking ut
    JOIN users u ON u.id = ut.{}
   WHERE ut.{} = $1
   ORDER BY ut.created_at DESC)sql",
                     other, own);
}

// Here the user is the tracked side: the filter is on tracked_id and the join on tracker_id, so
// the names shown are those of the trackers.
const std::string kSelectTrackersOf = selectRelations("tracked_id", "tracker_id");
const std::string kSelectTrackedBy = selectRelations("tracker_id", "tracked_id");

// The user's side is part of the condition, so a relation id that belongs to other users matches
// nothing and deletes nothing.
constexpr const char* kDeleteRelationAsTracked = R"sql(
  DELETE FROM user_tracking WHERE id = $1::bigint AND tracked_id = $2)sql";

constexpr const char* kDeleteRelationAsTracker = R"sql(
  DELETE FROM user_tracking WHERE id = $1::bigint AND tracker_id = $2)sql";

constexpr const char* kSelectTrackedIds = R"sql(
  SELECT tracked_id FROM user_tracking WHERE tracker_id = $1)sql";

constexpr const char* kSelectPrioritiesConfirmedWeek = R"sql(
  SELECT priorities_confirmed_year, priorities_confirmed_week FROM users WHERE id = $1)sql";

constexpr const char* kSelectShownUsers = R"sql(
  SELECT id, COALESCE(name, email) AS name, priorities_confirmed_year, priorities_confirmed_week
  FROM users WHERE id = ANY($1::bigint[]))sql";

// Reverses the queries' conversion: 1500000 is one and a half seconds after the epoch.
platform::Instant fromMicros(int64_t micros) {
  return platform::Instant(std::chrono::microseconds(micros));
}

// Serves both invite queries, which must therefore keep the creator's id as first column and the
// expiry in microseconds as second.
Result<std::optional<TrackingInvite>> readInvite(pqxx::transaction_base& tx, const char* sql,
                                                 const std::string& token) {
  // A NUL byte would cut the token short on its way to the server; no stored token holds one.
  if (!platform::db::checkStorableText(token)) return std::optional<TrackingInvite>();
  return guarded([&]() -> std::optional<TrackingInvite> {
    pqxx::result rows = tx.exec_params(sql, token);
    // No row is an answer, not an error. With the locking query it covers an unknown token and an
    // expired one alike.
    if (rows.empty()) return std::nullopt;
    return TrackingInvite{rows[0][0].as<int64_t>(), fromMicros(rows[0][1].as<int64_t>())};
  });
}

// The callback must hold a function, since it is called outside guarded and an empty one would
// throw.
Result<std::vector<TrackingRelation>> readRelations(pqxx::transaction_base& tx,
                                                    const std::string& sql, int64_t user_id,
                                                    const RowSkipped& skipped) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(sql, user_id); });
  if (!rows) return std::move(rows).error();
  struct {
    pqxx::row::size_type relation, user, name, email, created;
  } at{};
  // Column positions are looked up once, before the loop. An unknown column name throws, so the
  // lookup is guarded too and fails the whole read instead of each row.
  if (platform::Status found = guarded([&] {
        at = {rows->column_number("relation_id"), rows->column_number("user_id"),
              rows->column_number("name"), rows->column_number("email"),
              rows->column_number("created_micros")};
      });
      !found) {
    return std::move(found).error();
  }
  std::vector<TrackingRelation> out;
  for (const pqxx::row& row : *rows) {
    // Guarded per row, so one bad value costs one entry: if the second of three rows has a NULL
    // e-mail, the caller gets two relations and one report.
    Result<TrackingRelation> relation = guarded([&] {
      return TrackingRelation{row[at.relation].as<int64_t>(), row[at.user].as<int64_t>(),
                              row[at.name].as<std::string>(), row[at.email].as<std::string>(),
                              fromMicros(row[at.created].as<int64_t>())};
    });
    if (!relation) {
      skipped(relation.error().message);
      continue;
    }
    out.push_back(std::move(*relation));
  }
  return out;
}

}  // namespace

Status insertTrackingInvite(pqxx::transaction_base& tx, int64_t user_id, const std::string& token) {
  return guarded([&] { tx.exec_params(kInsertTrackingInvite, user_id, token); });
}

Result<std::optional<TrackingInvite>> findTrackingInvite(pqxx::transaction_base& tx,
                                                         const std::string& token) {
  return readInvite(tx, kSelectTrackingInvite, token);
}

Result<std::optional<TrackingInvite>> lockOpenTrackingInvite(pqxx::transaction_base& tx,
                                                             const std::string& token) {
  return readInvite(tx, kLockOpenTrackingInvite, token);
}

Status deleteTrackingInviteKeepingRelation(pqxx::dbtransaction& tx, const std::string& token) {
  return guarded([&] {
    // PostgreSQL refuses further statements in a transaction after one has failed. The savepoint
    // confines that to the delete: if it throws, the subtransaction is rolled back on leaving the
    // scope, and a relation stored earlier can still be committed.
    pqxx::subtransaction savepoint(tx, "delete_used_invite");
    savepoint.exec_params(kDeleteTrackingInvite, token);
    savepoint.commit();
  });
}

Result<std::string> selectShownName(pqxx::transaction_base& tx, int64_t user_id) {
  // exec_params1 demands exactly one row and throws otherwise, which is how a missing user becomes
  // an error.
  return guarded([&] { return tx.exec_params1(kSelectShownName, user_id)[0].as<std::string>(); });
}

Status insertTrackingRelation(pqxx::transaction_base& tx, int64_t tracker_id, int64_t tracked_id) {
  // Succeeds for a new pair and for an existing one; the status does not tell them apart.
  return guarded([&] { tx.exec_params(kInsertTrackingRelation, tracker_id, tracked_id); });
}

Result<std::vector<TrackingRelation>> selectTrackersOf(pqxx::transaction_base& tx, int64_t user_id,
                                                       const RowSkipped& skipped) {
  return readRelations(tx, kSelectTrackersOf, user_id, skipped);
}

Result<std::vector<TrackingRelation>> selectTrackedBy(pqxx::transaction_base& tx, int64_t user_id,
                                                      const RowSkipped& skipped) {
  return readRelations(tx, kSelectTrackedBy, user_id, skipped);
}

Result<int64_t> deleteRelationAsTracked(pqxx::transaction_base& tx, int64_t relation_id,
                                        int64_t user_id) {
  return guarded([&] {
    // Zero rows is a success as well, so the caller has to look at the count to learn that nothing
    // matched.
    return static_cast<int64_t>(
        tx.exec_params(kDeleteRelationAsTracked, relation_id, user_id).affected_rows());
  });
}

Result<int64_t> deleteRelationAsTracker(pqxx::transaction_base& tx, int64_t relation_id,
                                        int64_t user_id) {
  return guarded([&] {
    return static_cast<int64_t>(
        tx.exec_params(kDeleteRelationAsTracker, relation_id, user_id).affected_rows());
  });
}

Result<std::vector<int64_t>> selectTrackedIds(pqxx::transaction_base& tx, int64_t tracker_id,
                                              const RowSkipped& skipped) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectTrackedIds, tracker_id); });
  if (!rows) return std::move(rows).error();
  std::vector<int64_t> ids;
  for (const pqxx::row& row : *rows) {
    // Converted one by one, so an unreadable id is reported and left out while the rest are
    // returned.
    Result<int64_t> id = guarded([&] { return row[0].as<int64_t>(); });
    if (!id) {
      skipped(id.error().message);
      continue;
    }
    ids.push_back(*id);
  }
  return ids;
}

Result<platform::IsoWeek> selectPrioritiesConfirmedWeek(pqxx::transaction_base& tx,
                                                        int64_t user_id) {
  return guarded([&] {
    pqxx::row row = tx.exec_params1(kSelectPrioritiesConfirmedWeek, user_id);
    // Converting a NULL throws, so a user without a stored confirmation yields an error here,
    // whereas selectShownUsers returns such a user with no confirmation.
    return platform::IsoWeek{row[0].as<int64_t>(), row[1].as<int>()};
  });
}

Result<std::map<int64_t, ShownUser>> selectShownUsers(pqxx::transaction_base& tx,
                                                      const std::vector<int64_t>& user_ids) {
  // One guard spans the query and all rows, so a single unreadable row fails the whole call and no
  // partial map is returned.
  return guarded([&] {
    pqxx::result rows = tx.exec_params(kSelectShownUsers, platform::db::bigintArray(user_ids));
    const auto id = rows.column_number("id"), name = rows.column_number("name"),
               year = rows.column_number("priorities_confirmed_year"),
               week = rows.column_number("priorities_confirmed_week");
    std::map<int64_t, ShownUser> out;
    for (const pqxx::row& row : rows) {
      ShownUser u;
      u.name = row[name].as<std::string>();
      // Both halves must be present: a year of 2024 with a NULL week counts as no confirmation.
      if (!row[year].is_null() && !row[week].is_null()) {
        u.priorities_confirmed = platform::IsoWeek{row[year].as<int64_t>(), row[week].as<int>()};
      }
      out.insert_or_assign(row[id].as<int64_t>(), std::move(u));
    }
    return out;
  });
}

}  // namespace zentrik::statistics
