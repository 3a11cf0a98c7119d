#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>

#include "platform/db/pool.h"
#include "platform/result.h"

namespace zentrik::boards {

// The two kinds of shared board. They follow one set of rules on tables of the same shape; the
// kind alone picks the tables, so no table name ever comes from a request.
enum class BoardKind { kWish, kShopping };

// The owner of the live (not deleted) board with that id; nullopt when there is none.
platform::Result<std::optional<int64_t>> selectLiveBoardOwner(pqxx::transaction_base& tx,
                                                              BoardKind kind, int64_t board_id);

// Whether the user has a member row for the board. The owner never has one. Does not look at the
// board's deletion flag: pair it with selectLiveBoardOwner.
platform::Result<bool> isBoardMember(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                                     int64_t user_id);

// Where a user stands with a board, by the shared membership rule.
enum class BoardAccess {
  kNotFound,  // no live board with that id: answer 404 "Board not found"
  kDenied,    // neither owner nor member: answer 403 "Access denied"
  kOwner,
  kMember,
};

// The membership rule every reader of a board's contents uses: a live board, and the user its
// owner or a member. Never fails: a look-up of the owner that fails for another reason than a
// missing board leaves the owner unknown, and a failed membership question counts as no, so
// database trouble can only deny access, never grant it.
BoardAccess checkBoardAccess(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                             int64_t user_id);

inline bool canUseBoard(BoardAccess access) {
  return access == BoardAccess::kOwner || access == BoardAccess::kMember;
}

}  // namespace zentrik::boards
