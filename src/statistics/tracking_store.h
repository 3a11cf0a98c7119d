#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/pool.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::statistics {

// The SQL of tracking: invites, relations and the per-user reads of the statistics route. Every
// error is the database's own text.

struct TrackingInvite {
  int64_t user_id = 0;  // the creator, who is to be tracked
  platform::Instant expires_at;
};

// One side of a relation as the access list shows it.
struct TrackingRelation {
  int64_t relation_id = 0;
  int64_t user_id = 0;  // the other user
  std::string name;     // shown name: the name, else the e-mail address
  std::string email;
  platform::Instant created_at;
};

using RowSkipped = std::function<void(const std::string& error)>;

platform::Status insertTrackingInvite(pqxx::transaction_base& tx, int64_t user_id,
                                      const std::string& token);

// The invite of a token, expired or not (the caller compares with its own clock).
platform::Result<std::optional<TrackingInvite>> findTrackingInvite(pqxx::transaction_base& tx,
                                                                   const std::string& token);
// The invite of a token only while it is open by the database's clock, its row locked until
// the transaction ends, so that no other acceptance can use the same invite meanwhile.
platform::Result<std::optional<TrackingInvite>> lockOpenTrackingInvite(pqxx::transaction_base& tx,
                                                                       const std::string& token);
// Deletes a used invite inside a savepoint: a failure is returned and leaves the rest of the
// transaction intact.
platform::Status deleteTrackingInviteKeepingRelation(pqxx::dbtransaction& tx,
                                                     const std::string& token);

// The shown name of a user: the name, else the e-mail address. No such user is an error.
platform::Result<std::string> selectShownName(pqxx::transaction_base& tx, int64_t user_id);

// Stores the relation unless the pair exists already.
platform::Status insertTrackingRelation(pqxx::transaction_base& tx, int64_t tracker_id,
                                        int64_t tracked_id);

// Who tracks the user, and whom the user tracks; newest relation first.
platform::Result<std::vector<TrackingRelation>> selectTrackersOf(pqxx::transaction_base& tx,
                                                                 int64_t user_id,
                                                                 const RowSkipped& skipped);
platform::Result<std::vector<TrackingRelation>> selectTrackedBy(pqxx::transaction_base& tx,
                                                                int64_t user_id,
                                                                const RowSkipped& skipped);

// Deletes a relation in which the user is the tracked side (or the tracker side); the number of
// rows deleted (0 or 1).
platform::Result<int64_t> deleteRelationAsTracked(pqxx::transaction_base& tx, int64_t relation_id,
                                                  int64_t user_id);
platform::Result<int64_t> deleteRelationAsTracker(pqxx::transaction_base& tx, int64_t relation_id,
                                                  int64_t user_id);

// The ids of the users the tracker follows, in the database's order.
platform::Result<std::vector<int64_t>> selectTrackedIds(pqxx::transaction_base& tx,
                                                        int64_t tracker_id,
                                                        const RowSkipped& skipped);

// The ISO year and week of the user's latest priority confirmation.
platform::Result<platform::IsoWeek> selectPrioritiesConfirmedWeek(pqxx::transaction_base& tx,
                                                                  int64_t user_id);

// The shown name and the latest priority confirmation of several users in one statement, by
// user id; a user without a row is absent, one without a confirmation has none.
struct ShownUser {
  std::string name;
  std::optional<platform::IsoWeek> priorities_confirmed;
};
platform::Result<std::map<int64_t, ShownUser>> selectShownUsers(
    pqxx::transaction_base& tx, const std::vector<int64_t>& user_ids);

}  // namespace zentrik::statistics
