/*
 * Turns the body of a priorities request into a list of updates, leniently: elements without a
 * numeric id are dropped, and a body that is not a JSON array gives an empty list.
 */
#include "statistics/priorities_request.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/json.h"
#include "platform/numbers.h"

namespace zentrik::statistics {
namespace {

// A JSON number cut toward zero, as decimal integer text; nullopt for any other value.
std::optional<std::string> truncatedNumberText(const platform::OrderedJson& v) {
  // Tested first because unsigned values also count as integers, and reading one above
  // 9223372036854775807 as int64_t would change it.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // For example 3.9 gives "3" and -3.9 gives "-3". Values outside the int64_t range go on to the
    // next line, where 1e20 gives "100000000000000000000".
    if (std::optional<int64_t> i = platform::truncateToInt64(d)) return std::to_string(*i);
    return fmt::format("{:.0f}", std::trunc(d));
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProjectPriorityUpdate> readPriorityUpdates(std::string_view body) {
  std::vector<ProjectPriorityUpdate> updates;
  platform::Result<platform::OrderedJson> parsed = platform::parseJson(body);
  if (!parsed || !parsed->is_array()) return updates;
  for (const platform::OrderedJson& element : *parsed) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end()) continue;
    std::optional<std::string> id_text = truncatedNumberText(*id);
    if (!id_text) continue;
    ProjectPriorityUpdate update;
    update.id_text = *id_text;
    // Empty when the id does not fit int64_t. The update is still listed, so it counts as a
    // project to update, and the handler skips it.
    update.project_id = platform::parseInt64(*id_text);
    if (auto priority = element.find("priority"); priority != element.end()) {
      // A missing, null or non-numeric priority leaves this empty, which the handler takes as
      // clearing the priority; 2.7 becomes "2".
      update.priority = truncatedNumberText(*priority);
    }
    updates.push_back(std::move(update));
  }
  return updates;
}

}  // namespace zentrik::statistics
