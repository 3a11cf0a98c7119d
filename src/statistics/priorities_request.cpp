/*
 * Turns a JSON body into a list of priority updates, dropping elements it cannot use instead of
 * reporting them.
 */
#include "statistics/priorities_request.h"

#include "platform/json.h"
#include "platform/numbers.h"

namespace zentrik::statistics {

std::vector<ProjectPriorityUpdate> readPriorityUpdates(std::string_view body) {
  std::vector<ProjectPriorityUpdate> updates;
  platform::Result<platform::OrderedJson> parsed = platform::parseJson(body);
  if (!parsed || !parsed->is_array()) return updates;
  for (const platform::OrderedJson& element : *parsed) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end()) continue;
    std::optional<std::string> id_text = platform::truncatedNumberText(*id);
    if (!id_text) continue;
    ProjectPriorityUpdate update;
    update.id_text = *id_text;
    // An id of 7.9 arrives here as 7. One too large for int64_t leaves the field empty but the
    // item stays in the list, so a body of only such ids does not count as empty.
    update.project_id = platform::parseInt64(*id_text);
    if (auto priority = element.find("priority"); priority != element.end()) {
      update.priority = platform::truncatedNumberText(*priority);
    }
    updates.push_back(std::move(update));
  }
  return updates;
}

}  // namespace zentrik::statistics
