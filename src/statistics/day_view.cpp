#include "statistics/day_view.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "server/config.h"
#include "server/reply.h"
#include "tasks/draft_entries.h"

namespace zentrik::statistics {
namespace {

using platform::logf;
using platform::Result;
using server::sendErrorWithCORS;
using tasks::TodayEntry;
using tasks::TodayEntryNode;

// A node belongs to the day when its instant lies in the requested date's span in TIMEZONE
// ($3, $4: the day's first instant and the next day's). Only the caller's own nodes of his own live
// projects are listed; with a project filter only entries that touch that project that day, each
// still with all its listed nodes. An entry without a listed node that day does not appear.
constexpr const char* kSelectDayEntries = R"sql(
  WITH filtered_entries AS (
    SELECT DISTINCT e.id
    FROM entries e
    JOIN nodes n ON n.entry_id = e.id
    JOIN projects p ON p.id = n.project_id
    WHERE e.user_id = $1 AND n.user_id = $1 AND p.user_id = $1 AND p.deleted = FALSE
      AND p.name = $2
      AND n.created_date >= $3::timestamptz AND n.created_date < $4::timestamptz
  ),
  entry_nodes AS (
    SELECT e.id, e.text, e.created_date, p.name AS project_name, n.score,
           ROW_NUMBER() OVER (PARTITION BY e.id ORDER BY n.id) - 1 AS node_index
    FROM entries e
    JOIN nodes n ON n.entry_id = e.id
    JOIN projects p ON p.id = n.project_id
    WHERE e.user_id = $1 AND n.user_id = $1 AND p.user_id = $1 AND p.deleted = FALSE
      AND n.created_date >= $3::timestamptz AND n.created_date < $4::timestamptz
      AND ($2::text IS NULL OR e.id IN (SELECT id FROM filtered_entries))
  )
  SELECT id, text, (EXTRACT(EPOCH FROM created_date) * 1000000)::bigint,
         json_agg(json_build_object('project_name', project_name, 'score', score,
                                    'index', node_index) ORDER BY node_index)
  FROM entry_nodes
  GROUP BY id, text, created_date
  ORDER BY created_date DESC)sql";

// The aggregated nodes of one entry; nullopt when the text is not such an array.
std::optional<std::vector<TodayEntryNode>> readNodes(const std::string& text, std::string& error) {
  Result<platform::OrderedJson> parsed = platform::parseJson(text);
  if (!parsed) {
    error = parsed.error().message;
    return std::nullopt;
  }
  if (!parsed->is_array()) {
    error = "json: cannot unmarshal into nodes";
    return std::nullopt;
  }
  std::vector<TodayEntryNode> nodes;
  for (const platform::OrderedJson& n : *parsed) {
    const platform::OrderedJson* name =
        n.is_object() ? platform::findField(n, "project_name") : nullptr;
    const platform::OrderedJson* score = n.is_object() ? platform::findField(n, "score") : nullptr;
    const platform::OrderedJson* index = n.is_object() ? platform::findField(n, "index") : nullptr;
    Result<std::string> name_value =
        name ? platform::asString(*name, "project_name") : std::string();
    Result<double> score_value = score ? platform::asDouble(*score, "score") : 0.0;
    Result<int64_t> index_value = index ? platform::asInt64(*index, "index") : int64_t{0};
    if (!n.is_object() || !name_value || !score_value || !index_value) {
      error = !n.is_object() ? "json: cannot unmarshal into node"
              : !name_value  ? name_value.error().message
              : !score_value ? score_value.error().message
                             : index_value.error().message;
      return std::nullopt;
    }
    nodes.push_back(TodayEntryNode{*name_value, *score_value, *index_value});
  }
  return nodes;
}

// Hands each readable entry of the day to `take`, newest first, as it is read from its row, so
// that no list of the day's entries is kept beside the answer.
platform::Status readDayEntries(App& app, int64_t user_id,
                                const std::optional<std::string>& project,
                                const platform::CalendarDate& day, platform::TimeZone zone,
                                const std::function<void(const TodayEntry&)>& take) {
  if (!app.DB) return platform::errorf("no database");
  const platform::Interval span = platform::localDay(day, zone);
  const std::string start = platform::formatRFC3339(span.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(span.end, platform::utcZone());
  return app.DB->exec([&](pqxx::nontransaction& tx) -> platform::Status {
    pqxx::result rows = tx.exec_params(kSelectDayEntries, user_id, project, start, end);
    for (const pqxx::row& row : rows) {
      TodayEntry entry;
      std::string nodes_text;
      try {
        entry.id = row[0].as<int64_t>();
        entry.text = row[1].as<std::string>();
        platform::Instant created{std::chrono::microseconds(row[2].as<int64_t>())};
        entry.created_date = platform::formatRFC3339Seconds(created, zone);
        nodes_text = row[3].as<std::string>();
      } catch (const std::exception& e) {
        logf("Error scanning today entry row: {}", platform::db::errorFromException(e).message);
        continue;
      }
      std::string nodes_error;
      std::optional<std::vector<TodayEntryNode>> nodes = readNodes(nodes_text, nodes_error);
      if (!nodes) {
        logf("Error unmarshaling nodes JSON: {}", nodes_error);
        continue;
      }
      entry.nodes = std::move(*nodes);
      take(entry);
    }
    return {};
  });
}

bool hasNodeOf(const TodayEntry& entry, const std::string& project) {
  for (const TodayEntryNode& n : entry.nodes) {
    if (n.project_name == project) return true;
  }
  return false;
}

}  // namespace

Response getTodayEntriesHandler(App& app, const Request& req, server::UserId user_id) {
  return getTodayEntriesHandler(app, req, user_id, platform::now());
}

Response getTodayEntriesHandler(App& app, const Request& req, server::UserId user_id,
                                platform::Instant now) {
  std::optional<std::string> project;
  if (std::string_view p = req.query("project"); !p.empty()) project = std::string(p);

  const server::ConfiguredZone configured = server::configuredZone();
  const platform::TimeZone zone = configured.zone ? *configured.zone : platform::utcZone();

  const platform::LocalTime local_now = platform::localTime(now, zone);
  const platform::CalendarDate today{local_now.year, local_now.month, local_now.day};
  platform::CalendarDate day = today;
  if (std::string_view date = req.query("date"); !date.empty()) {
    Result<platform::CalendarDate> parsed = platform::parseDate(date);
    if (!parsed) {
      logf("Error parsing date parameter: {}", parsed.error().message);
      return sendErrorWithCORS("Invalid date format. Use YYYY-MM-DD", 400);
    }
    day = *parsed;
  } else if (!configured.zone) {
    logf("Warning: Invalid timezone '{}': {}. Using UTC for today entries.", configured.name,
         configured.zone.error().message);
  }

  // Today's drafts come first, so the points the end of the day will record show beside the
  // recorded ones; they are read before the entries, which go straight into the answer.
  std::vector<TodayEntry> drafts;
  if (day == today) {
    Result<std::vector<TodayEntry>> read = tasks::getAutoCompleteDraftEntries(app, *user_id);
    if (!read) {
      logf("Error getting auto complete draft entries: {}", read.error().message);
    } else {
      for (TodayEntry& d : *read) {
        if (project && !hasNodeOf(d, *project)) continue;
        drafts.push_back(std::move(d));
      }
    }
  }

  std::string body;
  platform::JsonWriter out(body);
  out.beginArray();
  for (const TodayEntry& d : drafts) tasks::writeTodayEntry(out, d);
  platform::Status stored =
      readDayEntries(app, *user_id, project, day, zone,
                     [&](const TodayEntry& e) { tasks::writeTodayEntry(out, e); });
  if (!stored) {
    logf("Error querying today entries: {}", stored.error().message);
    return sendErrorWithCORS(
        fmt::format("Error querying today entries: {}", stored.error().message), 500);
  }
  out.endArray();
  body += '\n';
  return server::jsonTextWithCORS(200, std::move(body));
}

}  // namespace zentrik::statistics
