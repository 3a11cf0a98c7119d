#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"

namespace boost::asio {
class io_context;
}
namespace zentrik::platform::db {
class AsyncReads;
}

namespace zentrik::journal {

// One project as the list shows it.
struct Project {
  int64_t project_id = 0;
  std::string project_name;
  std::optional<int64_t> priority;
  std::string color;
};

// The statements of the project routes, one each, run in the caller's transaction; every error
// is the database's own text.
// Ids that come from a request are compared as bigint, so an id no project can have matches
// nothing instead of failing.

// The caller's live projects, by priority (none last), then name. A row that cannot be read
// fails the call, its error handed to `unreadable` first.
platform::Result<std::vector<Project>> listProjects(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const platform::Error&)>& unreadable);
// The same list read from the network thread whose event loop is `io`. `done` gets nullopt when
// the list was not read there (see AsyncReads) or a row could not be read: listProjects then
// tells why.
void listProjectsFromNetworkThread(platform::db::AsyncReads& reads, boost::asio::io_context& io,
                                   int64_t user_id,
                                   std::function<void(std::optional<std::vector<Project>>)> done);

// The owner of a project, deleted or not: nullopt when there is no such project, an empty
// inner optional when it has no owner.
platform::Result<std::optional<std::optional<int64_t>>> readProjectOwner(pqxx::transaction_base& tx,
                                                                         int64_t project_id);

// The first live project of the user with exactly that name; with `prefer_id`, that project
// wins over another of the same name.
platform::Result<std::optional<int64_t>> findLiveProjectByName(pqxx::transaction_base& tx,
                                                               const std::string& name,
                                                               int64_t user_id,
                                                               std::optional<int64_t> prefer_id);

// `priority` is a decimal integer text (nullopt clears it); one the column cannot hold fails.
platform::Status setProjectPriority(pqxx::transaction_base& tx, int64_t project_id,
                                    const std::optional<std::string>& priority, int64_t user_id);
platform::Status setProjectColor(pqxx::transaction_base& tx, int64_t project_id,
                                 const std::string& color, int64_t user_id);
platform::Status renameProject(pqxx::transaction_base& tx, int64_t project_id,
                               const std::string& name, int64_t user_id);

// The steps of a merge of `source` into `target`.
platform::Status moveProjectNodes(pqxx::transaction_base& tx, int64_t source, int64_t target);
platform::Status deleteConflictingWeeklyGoals(pqxx::transaction_base& tx, int64_t source,
                                              int64_t target);
platform::Status moveWeeklyGoals(pqxx::transaction_base& tx, int64_t source, int64_t target,
                                 int64_t target_owner);

platform::Status deleteProjectWeeklyGoals(pqxx::transaction_base& tx, int64_t project_id);
platform::Status markProjectDeleted(pqxx::transaction_base& tx, int64_t project_id,
                                    int64_t user_id);

platform::Result<int64_t> createProject(pqxx::transaction_base& tx, const std::string& name,
                                        int64_t user_id);

// Distinct group names of the user in ascending order; NULL or empty names are reported through
// `skipped` and left out.
platform::Result<std::vector<std::string>> listGroupSuggestions(pqxx::transaction_base& tx,
                                                                int64_t user_id,
                                                                std::vector<std::string>& skipped);

}  // namespace zentrik::journal
