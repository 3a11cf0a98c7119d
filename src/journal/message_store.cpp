/*
 * Stores messages in the tables projects, entries and nodes, and reads, edits or deletes a stored
 * entry. For a new message, insertMessageData first sees to a live project for each name, then
 * inserts the entry, then one node per token that ties the two together. An edit goes through
 * replaceEntryContent, which keeps the entry's row and rebuilds its nodes. The functions neither
 * commit nor roll back: they work in the caller's transaction, and what the database throws comes
 * back as an error result.
 */
#include "journal/message_store.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "journal/journal.h"
#include "journal/project_colors.h"
#include "platform/db/prepared.h"
#include "platform/db/transaction.h"

namespace zentrik::journal {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;
using platform::db::checkStorableText;
using platform::db::errorFromCurrentException;
using platform::db::execPrepared;
using platform::db::execPrepared1;
using platform::db::PreparedStatement;

// The statements of every stored message (a look-up per project, the entry, a node per token) are
// prepared once per pooled connection.
const PreparedStatement kSelectUserLiveProject{"journal_user_live_project", R"sql(
  SELECT id FROM projects
  WHERE name = $1 AND user_id = $2 AND deleted = FALSE
  ORDER BY id LIMIT 1)sql"};

// Kept apart from the user's look-up because `user_id = $2` is never true for NULL in SQL; a
// project without owner is found only with IS NULL.
constexpr const char* kSelectOwnerlessLiveProject = R"sql(
  SELECT id FROM projects
  WHERE name = $1 AND user_id IS NULL AND deleted = FALSE
  ORDER BY id LIMIT 1)sql";

constexpr const char* kInsertProject = R"sql(
  INSERT INTO projects (name, deleted, user_id, color)
  VALUES ($1, FALSE, $2, $3)
  RETURNING id)sql";

// Brings back one project of that name when creating it was refused: the user's own first (the
// most recent), else one without owner, which the user then takes over.
constexpr const char* kReviveProject = R"sql(
  UPDATE projects SET deleted = FALSE, user_id = $2
  WHERE id = (
    SELECT id FROM projects
    WHERE name = $1 AND (user_id = $2 OR user_id IS NULL)
    ORDER BY (user_id IS NULL), id DESC
    LIMIT 1)
  RETURNING id)sql";

// One savepoint name serves all projects of a message. A release removes it, and a new SAVEPOINT
// of the same name hides one that is left over after a rollback.
constexpr const char* kSavepoint = "SAVEPOINT insert_project";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT insert_project";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT insert_project";

const PreparedStatement kInsertEntry{"journal_insert_entry", R"sql(
  INSERT INTO entries (text, created_date, user_id)
  VALUES ($1, $2, $3)
  RETURNING id)sql"};

const PreparedStatement kInsertNode{"journal_insert_node", R"sql(
  INSERT INTO nodes (project_id, entry_id, score, user_id, created_date)
  VALUES ($1, $2, $3, $4, $5))sql"};

constexpr const char* kSelectEntryOwner = R"sql(
  SELECT user_id, created_date FROM entries WHERE id = $1::bigint)sql";

constexpr const char* kDeleteEntryNodes = R"sql(
  DELETE FROM nodes WHERE entry_id = $1::bigint)sql";

constexpr const char* kUpdateEntryText = R"sql(
  UPDATE entries SET text = $1 WHERE id = $2::bigint AND user_id = $3)sql";

constexpr const char* kDeleteEntry = R"sql(
  DELETE FROM entries WHERE id = $1::bigint AND user_id = $2)sql";

// The first live project of that name of the user, or of nobody when there is no user.
Result<std::optional<int64_t>> findLiveProject(pqxx::transaction_base& tx, const std::string& name,
                                               std::optional<int64_t> user_id) {
  if (Status storable = checkStorableText(name); !storable) return std::move(storable).error();
  try {
    // Both statements take the lowest id, so when several live projects share a name, repeated
    // look-ups settle on the same one.
    pqxx::result r = user_id ? execPrepared(tx, kSelectUserLiveProject, name, *user_id)
                             : tx.exec_params(kSelectOwnerlessLiveProject, name);
    if (r.empty()) return std::optional<int64_t>();
    return std::optional<int64_t>(r[0][0].as<int64_t>());
  } catch (...) {
    return errorFromCurrentException();
  }
}

Result<int64_t> insertProject(pqxx::transaction_base& tx, const std::string& name,
                              std::optional<int64_t> user_id) {
  try {
    return tx.exec_params1(kInsertProject, name, user_id, generateRandomProjectColor())[0]
        .as<int64_t>();
  } catch (...) {
    return errorFromCurrentException();
  }
}

// A user's project that cannot be inserted is revived instead. The insert runs under a savepoint
// so that its failure leaves the transaction usable for the revival.
Status insertOrReviveUserProject(pqxx::transaction_base& tx, const std::string& name,
                                 int64_t user_id) {
  const std::string prefix = fmt::format("failed to upsert project {}: ", name);
  try {
    tx.exec(kSavepoint);
  } catch (...) {
    return wrap(prefix, errorFromCurrentException());
  }
  Result<int64_t> inserted = insertProject(tx, name, user_id);
  try {
    // Going back undoes only the refused insert; projects created earlier for the same message
    // stay.
    tx.exec(inserted ? kReleaseSavepoint : kRollbackToSavepoint);
    if (inserted) return {};
    // Say "Work" is refused while the user has a deleted project 7 and a project 9 of that name
    // has no owner. FALSE sorts before TRUE, so 7 is revived although 9 is the higher id. No row
    // means there was nothing to revive, and the insert's own error is given below.
    if (!tx.exec_params(kReviveProject, name, user_id).empty()) return {};
  } catch (...) {
    return wrap(prefix, errorFromCurrentException());
  }
  return wrap(prefix, std::move(inserted).error());
}

}  // namespace

// The order is projects, entry, nodes, because a node needs the ids of both others. Nodes for
// "Work", "Home" and "Work" lead to two project checks in the first loop but three node rows in
// the last. Without nodes just the entry is stored. The parameter is a pqxx::dbtransaction since
// SAVEPOINT works only inside a transaction block. On an error the rows written so far are still
// pending, and the caller has to roll them back.
Status insertMessageData(pqxx::dbtransaction& tx, const std::string& entry_text,
                         const std::string& created_date, const std::vector<ProcessedNode>& nodes,
                         std::optional<int64_t> user_id) {
  // The views point into `nodes`, which outlives the set and is not changed here.
  std::set<std::string_view> seen;
  for (const ProcessedNode& node : nodes) {
    if (!seen.insert(node.project).second) continue;
    Result<std::optional<int64_t>> found = findLiveProject(tx, node.project, user_id);
    if (!found) {
      return wrap(fmt::format("failed to check project {}: ", node.project),
                  std::move(found).error());
    }
    if (found->has_value()) continue;
    // Only a user's project can be revived. Without a user a refused insert ends the whole
    // message, so no savepoint is set for it.
    if (user_id) {
      Status s = insertOrReviveUserProject(tx, node.project, *user_id);
      if (!s) return s;
    } else {
      Result<int64_t> inserted = insertProject(tx, node.project, std::nullopt);
      if (!inserted) {
        return wrap(fmt::format("failed to insert project {}: ", node.project),
                    std::move(inserted).error());
      }
    }
  }

  int64_t entry_id = 0;
  if (Status storable = checkStorableText(entry_text); !storable) {
    return wrap("failed to insert entry: ", std::move(storable).error());
  }
  try {
    entry_id = execPrepared1(tx, kInsertEntry, entry_text, created_date, user_id)[0].as<int64_t>();
  } catch (...) {
    return wrap("failed to insert entry: ", errorFromCurrentException());
  }

  for (const ProcessedNode& node : nodes) {
    // Looked up again because the first loop keeps no ids and a revival reports only success or
    // failure.
    Result<std::optional<int64_t>> project = findLiveProject(tx, node.project, user_id);
    if (!project) {
      return wrap(fmt::format("failed to find project {}: ", node.project),
                  std::move(project).error());
    }
    if (!project->has_value()) {
      return platform::errorf("project {} not found after insert", node.project);
    }
    try {
      execPrepared(tx, kInsertNode, **project, entry_id, node.score, user_id, created_date);
    } catch (...) {
      return wrap(fmt::format("failed to insert node for project {}: ", node.project),
                  errorFromCurrentException());
    }
  }
  return {};
}

Result<std::optional<EntryOwner>> readEntryOwner(pqxx::transaction_base& tx, int64_t entry_id) {
  return platform::db::guarded([&] {
    pqxx::result r = tx.exec_params(kSelectEntryOwner, entry_id);
    if (r.empty()) return std::optional<EntryOwner>();
    EntryOwner owner;
    if (!r[0][0].is_null()) owner.user_id = r[0][0].as<int64_t>();
    owner.created_date = r[0][1].as<std::string>();
    return std::optional<EntryOwner>(std::move(owner));
  });
}

// The nodes are deleted by entry id alone, whereas the text is updated only for the matching
// owner, so the caller must know beforehand that the entry is the user's. The old nodes have to go
// before the new ones are inserted, as the delete would take both.
Status replaceEntryContent(pqxx::transaction_base& tx, int64_t entry_id, int64_t user_id,
                           const std::string& text, const std::vector<ProcessedNode>& nodes,
                           const std::string& created_date) {
  try {
    tx.exec_params(kDeleteEntryNodes, entry_id);
    if (Status storable = checkStorableText(text); !storable) return storable;
    tx.exec_params(kUpdateEntryText, text, entry_id, user_id);
  } catch (...) {
    return errorFromCurrentException();
  }
  // A name that occurs twice needs no set of seen names: the second look-up finds the project that
  // the first round inserted in this transaction. Nothing is revived here, so a refused insert
  // ends the edit with its error.
  for (const ProcessedNode& node : nodes) {
    Result<std::optional<int64_t>> found = findLiveProject(tx, node.project, user_id);
    if (!found) return std::move(found).error();
    int64_t project_id = 0;
    if (found->has_value()) {
      project_id = **found;
    } else {
      Result<int64_t> inserted = insertProject(tx, node.project, user_id);
      if (!inserted) return std::move(inserted).error();
      project_id = *inserted;
    }
    try {
      execPrepared(tx, kInsertNode, project_id, entry_id, node.score, user_id, created_date);
    } catch (...) {
      return errorFromCurrentException();
    }
  }
  return {};
}

// 0 means that no entry has this id or that it belongs to somebody else; the two are not told
// apart.
Result<int64_t> deleteEntry(pqxx::transaction_base& tx, int64_t entry_id, int64_t user_id) {
  return platform::db::guarded([&] {
    return static_cast<int64_t>(tx.exec_params(kDeleteEntry, entry_id, user_id).affected_rows());
  });
}

}  // namespace zentrik::journal
