#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrik::statistics {

// One accepted item of a priority confirmation.
struct ProjectPriorityUpdate {
  // The id cut toward zero; nullopt when it lies beyond any id a project can have.
  std::optional<int64_t> project_id;
  // The priority cut toward zero, as decimal text so that the column itself refuses a number it
  // cannot hold; nullopt clears the priority.
  std::optional<std::string> priority;
  // The id as the error text shows it.
  std::string id_text;
};

// Reads a confirmation body: a JSON array whose object elements carry a numeric "id" (exact key).
// Everything else (other elements, a body that is no array or no JSON) yields no items.
std::vector<ProjectPriorityUpdate> readPriorityUpdates(std::string_view body);

}  // namespace zentrik::statistics
