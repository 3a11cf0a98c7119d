/*
 * Serves the requests by which users follow each other's weekly statistics: reading the figures,
 * creating, looking up and accepting invites, and listing and deleting relations. A token stored
 * by one user is presented by another and, once accepted, becomes a relation that puts its creator
 * among the users whose figures the acceptor sees. The handlers work through app.DB, log the
 * detailed error and answer with a short text. The two delete handlers share one helper and differ
 * in which side of the relation the caller is on.
 */
#include "statistics/tracking_handlers.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "server/config.h"
#include "server/reply.h"
#include "server/tokens.h"
#include "statistics/tracking_stats.h"
#include "statistics/tracking_store.h"
#include "statistics/week_scores.h"

namespace zentrik::statistics {
namespace {

using platform::logf;
using platform::OrderedJson;
using platform::Result;
using platform::Status;
using platform::http::Request;
using platform::http::Response;

// Says that the link is invalid or out of date. The invite look-up gives this same text for a
// token that is not found and for one that has expired, so the answer does not tell which it was.
constexpr const char* kInviteInvalid = "Ссылка недействительна или устарела";
// Says that one cannot track oneself.
constexpr const char* kCannotTrackSelf = "Нельзя отслеживать себя";

OrderedJson toJson(const TrackingRelation& r, platform::TimeZone zone) {
  OrderedJson out = OrderedJson::object();
  // The other person's user id. The delete routes expect `relation_id` as their path id, not this
  // one.
  out["id"] = r.user_id;
  out["relation_id"] = r.relation_id;
  out["name"] = r.name;
  out["email"] = r.email;
  out["created_at"] = platform::formatRFC3339(r.created_at, zone);
  return out;
}

// `shown` holds the name and confirmation read for all users at once; a user missing there, or
// without a confirmation, is read on his own, which reports why.
TrackingUserStats userStats(server::App& app, int64_t user_id, bool is_caller,
                            const WeeklyStatsResponse& week,
                            const std::map<int64_t, ShownUser>& shown) {
  TrackingUserStats out;
  out.user_id = user_id;
  out.is_current_user = is_caller;
  out.total = week.total;
  out.projects = trackingProjectsByPriority(week.projects);

  auto known = shown.find(user_id);
  // With name and confirmation at hand no query is made. Below this point each missing piece is
  // read by itself, and a failure there is logged without dropping the user from the list.
  if (known != shown.end() && known->second.priorities_confirmed) {
    out.user_name = known->second.name;
    out.priorities_confirmed_year = known->second.priorities_confirmed->year;
    out.priorities_confirmed_week = known->second.priorities_confirmed->week;
    return out;
  }

  // A user found without a confirmation still has a name, so only the confirmation is queried for
  // him.
  Result<std::string> name =
      known != shown.end()
          ? Result<std::string>(known->second.name)
          : app.DB->exec([&](pqxx::nontransaction& tx) { return selectShownName(tx, user_id); });
  if (name) {
    out.user_name = std::move(*name);
  } else {
    logf("Error getting user name: {}", name.error().message);
    out.user_name = "Unknown";
  }

  Result<platform::IsoWeek> confirmed = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return selectPrioritiesConfirmedWeek(tx, user_id); });
  if (confirmed) {
    out.priorities_confirmed_year = confirmed->year;
    out.priorities_confirmed_week = confirmed->week;
  } else {
    logf("Error getting priorities confirmed for user {}: {}", user_id, confirmed.error().message);
  }
  return out;
}

// The relation id of a delete route, or the 400 answer.
std::optional<int64_t> relationId(const Request& req) {
  return platform::parseInt64(req.pathVar("id"));
}

using DeleteRelation = Result<int64_t> (*)(pqxx::transaction_base&, int64_t, int64_t);

// `remove` gets the relation id first and the caller's id second; both are int64_t, so the
// compiler would not notice them swapped. It returns the number of rows deleted and must itself
// tie the relation to the caller, since nothing here compares the two.
Response deleteRelation(server::App& app, const Request& req, server::UserId user_id,
                        DeleteRelation remove, const char* log_prefix) {
  std::optional<int64_t> relation_id = relationId(req);
  if (!relation_id) return server::sendErrorWithCORS("Invalid relation ID", 400);

  Result<int64_t> deleted =
      app.DB->exec([&](pqxx::nontransaction& tx) { return remove(tx, *relation_id, *user_id); });
  if (!deleted) {
    logf("{}: {}", log_prefix, deleted.error().message);
    return server::sendErrorWithCORS("Error deleting relation", 500);
  }
  // No deleted row can mean an unknown relation or one the caller has no part in; the answer is
  // the same for both.
  if (*deleted == 0) return server::sendErrorWithCORS("Relation not found or access denied", 404);
  platform::Json out = platform::Json::object();
  out["success"] = true;
  return server::jsonWithCORS(200, out);
}

}  // namespace

Response getTrackingStatsHandler(server::App& app, const Request& req, server::UserId user_id) {
  return getTrackingStatsHandler(app, req, user_id, platform::now());
}

Response getTrackingStatsHandler(server::App& app, const Request& req, server::UserId user_id,
                                 platform::Instant now) {
  std::string_view year_text = req.query("year");
  std::string_view week_text = req.query("week");
  int64_t year = 0;
  int64_t week = 0;
  // Both parameters are needed to choose a week. With year=2024 alone, the else branch takes the
  // current week and the given year is ignored without being parsed.
  if (!year_text.empty() && !week_text.empty()) {
    std::optional<int64_t> y = platform::parseInt64(year_text);
    if (!y) return server::sendErrorWithCORS("Invalid year parameter", 400);
    std::optional<int64_t> w = platform::parseInt64(week_text);
    if (!w) return server::sendErrorWithCORS("Invalid week parameter", 400);
    year = *y;
    week = *w;
  } else {
    platform::IsoWeek current = currentWeekKey(now);
    year = current.year;
    week = current.week;
  }

  Result<std::vector<int64_t>> tracked = app.DB->exec([&](pqxx::nontransaction& tx) {
    return selectTrackedIds(
        tx, *user_id, [](const std::string& err) { logf("Error scanning tracked user: {}", err); });
  });
  if (!tracked) {
    logf("Error getting tracked users: {}", tracked.error().message);
    return server::sendErrorWithCORS("Error getting tracked users", 500);
  }
  // The caller is put in the list himself, so a user who tracks nobody still asks for his own
  // figures.
  std::vector<int64_t> shown = {*user_id};
  shown.insert(shown.end(), tracked->begin(), tracked->end());

  TrackingStatsResponse out;
  out.week_number = week;
  out.year = year;
  // Every shown user's figures, names and confirmations in a fixed number of statements.
  std::map<int64_t, Result<WeeklyStatsResponse>> weeks =
      getWeeklyStatsDataForUsersAndWeek(app, shown, year, week, now);
  Result<std::map<int64_t, ShownUser>> names =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectShownUsers(tx, shown); });
  // Stands in when the names query fails: each lookup in userStats then misses and the users are
  // read one by one, so that failure costs extra queries but not the answer.
  const std::map<int64_t, ShownUser> no_names;
  for (int64_t id : shown) {
    // at() throws for an id without an entry, so getWeeklyStatsDataForUsersAndWeek has to return
    // one for each id in `shown`, failed ones included.
    const Result<WeeklyStatsResponse>& stats = weeks.at(id);
    if (!stats) {
      logf("Error getting stats for user {}: {}", id, stats.error().message);
      // One user's failure leaves him out of the list; the others are still answered with 200.
      continue;
    }
    out.users.push_back(userStats(app, id, id == *user_id, *stats, names ? *names : no_names));
  }
  moveCurrentUserFirst(out.users);
  return server::jsonWithCORS(200, toJson(out));
}

Response createTrackingInviteHandler(server::App& app, const Request& req, server::UserId user_id) {
  std::string token = server::generateInviteToken();
  // Stored before the link is built, so a link is handed out only for a token that was saved.
  Status stored = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return insertTrackingInvite(tx, *user_id, token); });
  if (!stored) {
    logf("Error creating tracking invite token: {}", stored.error().message);
    return server::sendErrorWithCORS("Error creating invite token", 500);
  }
  OrderedJson out = OrderedJson::object();
  // The parts are simply joined: the configured base must not end in a slash, or the path would
  // start with two.
  out["invite_url"] = app.config.webhook_base_url + "/tracking/invite/" + token;
  return server::jsonWithCORS(200, out);
}

// Takes no user id, so the answer does not depend on who presents the token. It only reads the
// invite and does not use it up.
Response getTrackingInviteInfoHandler(server::App& app, const Request& req) {
  const std::string token(req.pathVar("token"));

  Result<std::optional<TrackingInvite>> invite =
      app.DB->exec([&](pqxx::nontransaction& tx) { return findTrackingInvite(tx, token); });
  if (!invite) {
    logf("Error getting invite token: {}", invite.error().message);
    return server::sendErrorWithCORS("Error getting invite info", 500);
  }
  // The test for a missing invite comes first, because only a present one has an expiry to read.
  // An invite still holds at the exact moment of expires_at and is refused after it.
  if (!*invite || platform::now() > (*invite)->expires_at) {
    return server::sendErrorWithCORS(kInviteInvalid, 404);
  }

  const int64_t creator = (*invite)->user_id;
  Result<std::string> name =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectShownName(tx, creator); });
  if (!name) {
    logf("Error getting user name: {}", name.error().message);
    return server::sendErrorWithCORS("Error getting user info", 500);
  }
  OrderedJson out = OrderedJson::object();
  out["user_id"] = creator;
  out["user_name"] = *name;
  return server::jsonWithCORS(200, out);
}

Response acceptTrackingInviteHandler(server::App& app, const Request& req, server::UserId user_id) {
  const std::string token(req.pathVar("token"));

  // The invite is used once: its row is locked from the look-up to its deletion, so a second
  // acceptance at the same moment waits and then finds it gone.
  enum class Outcome { kAccepted, kInvalid, kSelf };
  int64_t creator = 0;
  bool looked_up = false;  // a failure after the look-up is one of storing the relation
  Result<Outcome> outcome = app.DB->transaction([&](pqxx::work& tx) -> Result<Outcome> {
    Result<std::optional<TrackingInvite>> invite = lockOpenTrackingInvite(tx, token);
    if (!invite) return std::move(invite).error();
    if (!*invite) return Outcome::kInvalid;
    creator = (*invite)->user_id;
    // Returned before anything is written, so a creator who opens his own link does not use it up.
    if (creator == *user_id) return Outcome::kSelf;

    // From here on a failure, that of the commit included, is answered as one of accepting the
    // invite; before this point it is answered as one of reading it.
    looked_up = true;
    // The accepting user is passed first, as the one who tracks, and the invite's creator second,
    // as the one tracked.
    if (Status related = insertTrackingRelation(tx, *user_id, creator); !related) {
      return std::move(related).error();
    }
    // A failed deletion must not undo the relation: it runs inside a savepoint of its own.
    if (Status used = deleteTrackingInviteKeepingRelation(tx, token); !used) {
      logf("Error deleting used token: {}", used.error().message);
    }
    return Outcome::kAccepted;
  });
  if (!outcome) {
    if (looked_up) {
      logf("Error creating tracking relation: {}", outcome.error().message);
      return server::sendErrorWithCORS("Error accepting invite", 500);
    }
    logf("Error getting invite token: {}", outcome.error().message);
    return server::sendErrorWithCORS("Error getting invite info", 500);
  }
  if (*outcome == Outcome::kInvalid) return server::sendErrorWithCORS(kInviteInvalid, 404);
  if (*outcome == Outcome::kSelf) return server::sendErrorWithCORS(kCannotTrackSelf, 400);

  // Read only after the relation is stored, so a failure here cannot undo it; the answer then
  // reports success with an empty name.
  Result<std::string> name =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectShownName(tx, creator); });
  platform::Json out = platform::Json::object();
  out["success"] = true;
  out["tracked_user_name"] = name ? *name : std::string();
  return server::jsonWithCORS(200, out);
}

Response getTrackingAccessHandler(server::App& app, const Request& req, server::UserId user_id) {
  Result<std::vector<TrackingRelation>> trackers = app.DB->exec([&](pqxx::nontransaction& tx) {
    return selectTrackersOf(
        tx, *user_id, [](const std::string& err) { logf("Error scanning tracker: {}", err); });
  });
  if (!trackers) {
    logf("Error getting trackers: {}", trackers.error().message);
    return server::sendErrorWithCORS("Error getting trackers", 500);
  }
  Result<std::vector<TrackingRelation>> tracked = app.DB->exec([&](pqxx::nontransaction& tx) {
    return selectTrackedBy(tx, *user_id,
                           [](const std::string& err) { logf("Error scanning tracked: {}", err); });
  });
  if (!tracked) {
    logf("Error getting tracked: {}", tracked.error().message);
    return server::sendErrorWithCORS("Error getting tracked", 500);
  }

  // Read once, so the dates of both lists are written in the same zone.
  const platform::TimeZone zone = server::zoneOrUtc();
  OrderedJson out = OrderedJson::object();
  out["trackers"] = OrderedJson::array();
  for (const TrackingRelation& r : *trackers) out["trackers"].push_back(toJson(r, zone));
  out["tracked"] = OrderedJson::array();
  for (const TrackingRelation& r : *tracked) out["tracked"].push_back(toJson(r, zone));
  return server::jsonWithCORS(200, out);
}

Response deleteTrackingTrackerHandler(server::App& app, const Request& req,
                                      server::UserId user_id) {
  // The route names the other person, the function the caller's own side: to remove someone who
  // tracks him, the caller acts as the tracked user.
  return deleteRelation(app, req, user_id, &deleteRelationAsTracked,
                        "Error deleting tracker relation");
}

Response deleteTrackingTrackedHandler(server::App& app, const Request& req,
                                      server::UserId user_id) {
  // The mirror case: the caller is the tracker and gives up a user he follows.
  return deleteRelation(app, req, user_id, &deleteRelationAsTracker,
                        "Error deleting tracked relation");
}

}  // namespace zentrik::statistics
