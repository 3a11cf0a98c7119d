#include "statistics/day_view.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/reply.h"
#include "platform/db/cursor.h"
#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "tasks/draft_entries.h"

namespace zentrik::statistics {
namespace {

using core::sendErrorWithCORS;
using platform::logf;
using platform::Result;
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
  SELECT id, text, (EXTRACT(EPOCH FROM created_date) * 1000000)::bigint AS created_micros,
         json_agg(json_build_object('project_name', project_name, 'score', score,
                                    'index', node_index) ORDER BY node_index) AS nodes
  FROM entry_nodes
  GROUP BY id, text, created_date
  ORDER BY created_date DESC)sql";

// The aggregated nodes of one entry; nullopt when the text is not such an array.
std::optional<std::vector<TodayEntryNode>> readNodes(const std::string& text, std::string& error) {
  // The text comes from json_agg in kSelectDayEntries, so the field names looked up below must
  // stay the same as the keys in its json_build_object call.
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
    // An absent field is no error: it reads as an empty name here, and as 0 for the score and the
    // index below. A field that is present but does not convert makes the whole list fail.
    Result<std::string> name_value =
        name ? platform::asString(*name, "project_name") : std::string();
    Result<double> score_value = score ? platform::asDouble(*score, "score") : 0.0;
    Result<int64_t> index_value = index ? platform::asInt64(*index, "index") : int64_t{0};
    // One bad node rejects the entire array, so an entry is shown with all its listed nodes or not
    // at all. The error kept is the first in the order object, name, score, index.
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
// that no list of the day's entries is kept beside the answer. A busy day has tens of thousands
// of entries: they are fetched through a cursor a batch at a time, in one transaction, rather than
// held as one result beside the answer written from them. When `take` returns false (the answer
// is no longer wanted) no more rows are fetched.
platform::Status readDayEntries(App& app, int64_t user_id,
                                const std::optional<std::string>& project,
                                const platform::CalendarDate& day, platform::TimeZone zone,
                                const std::function<bool(const TodayEntry&)>& take) {
  if (!app.DB) return platform::errorf("no database");
  const platform::Interval span = platform::localDay(day, zone);
  const std::string start = platform::formatRFC3339(span.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(span.end, platform::utcZone());
  auto take_batch = [&](const pqxx::result& rows) -> bool {
    const pqxx::row::size_type id_column = rows.column_number("id");
    const pqxx::row::size_type text_column = rows.column_number("text");
    const pqxx::row::size_type created_column = rows.column_number("created_micros");
    const pqxx::row::size_type nodes_column = rows.column_number("nodes");
    for (const pqxx::row& row : rows) {
      TodayEntry entry;
      std::string nodes_text;
      try {
        entry.id = row[id_column].as<int64_t>();
        entry.text = row[text_column].as<std::string>();
        platform::Instant created{std::chrono::microseconds(row[created_column].as<int64_t>())};
        entry.created_date = platform::formatRFC3339Seconds(created, zone);
        nodes_text = row[nodes_column].as<std::string>();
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
      if (!take(entry)) return false;
    }
    return true;
  };
  return app.DB->transaction([&](pqxx::work& tx) -> platform::Status {
    platform::db::eachRowBatch(tx, "day_entries", kSelectDayEntries, platform::db::kCursorBatchRows,
                               take_batch, user_id, project, start, end);
    return {};
  });
}

// Compares names exactly, as the query's "p.name = $2" does, so drafts and stored entries obey the
// same filter.
bool hasNodeOf(const TodayEntry& entry, const std::string& project) {
  for (const TodayEntryNode& n : entry.nodes) {
    if (n.project_name == project) return true;
  }
  return false;
}

}  // namespace

Response getTodayEntriesHandler(App& app, const Request& req, core::UserId user_id) {
  return getTodayEntriesHandler(app, req, user_id, platform::now());
}

Response getTodayEntriesHandler(App& app, const Request& req, core::UserId user_id,
                                platform::Instant now) {
  std::optional<std::string> project;
  if (std::string_view p = req.query("project"); !p.empty()) project = std::string(p);

  const core::ConfiguredZone configured = core::configuredZone();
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

  // A busy day is megabytes of JSON: the body is written as the rows come and sent in pieces,
  // so that no answer is held whole.
  Response res = core::jsonTextWithCORS(200, std::string());
  res.stream = [&app, user = *user_id, project = std::move(project), day, zone,
                drafts =
                    std::move(drafts)](platform::http::BodySink& sink) -> std::optional<Response> {
    platform::JsonWriter out(sink.text());
    out.beginArray();
    for (const TodayEntry& d : drafts) {
      tasks::writeTodayEntry(out, d);
      if (!sink.flush()) return std::nullopt;
    }
    platform::Status stored =
        readDayEntries(app, user, project, day, zone, [&](const TodayEntry& e) {
          tasks::writeTodayEntry(out, e);
          return sink.flush();
        });
    if (!stored) {
      logf("Error querying today entries: {}", stored.error().message);
      return sendErrorWithCORS(
          fmt::format("Error querying today entries: {}", stored.error().message), 500);
    }
    out.endArray();
    sink.text() += '\n';
    return std::nullopt;
  };
  return res;
}

}  // namespace zentrik::statistics
