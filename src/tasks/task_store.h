#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/time.h"
#include "tasks/task_model.h"

namespace zentrik::tasks {

// The reading and deleting statements of tasks. Every error is the database's own text. Ids that
// come from a request are compared as bigint, so an id no row can have matches nothing instead
// of failing.

platform::Instant instantFromMicros(int64_t micros);

// The list query; a row that cannot be read goes to `on_bad_row` with its error text and is left
// out.
platform::Result<std::vector<Task>> selectTaskList(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& on_bad_row);

// The owner of a task, deleted or not; nullopt when no row has that id.
platform::Result<std::optional<int64_t>> selectTaskOwner(pqxx::transaction_base& tx,
                                                         int64_t task_id);

// Sets `deleted` on the row with that id and owner.
platform::Status markTaskDeleted(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id);

}  // namespace zentrik::tasks
