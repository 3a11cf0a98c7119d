#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "boards/board_access.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::boards {

// One board as its readers see it. `owner_name` is COALESCE(name, email) of the owner's account
// (empty when the account is gone); `is_owner` is filled by the caller of the single-board reads.
struct BoardRow {
  int64_t id = 0;
  int64_t owner_id = 0;
  std::string owner_name;
  std::string name;
  bool invite_enabled = false;
  std::optional<std::string> invite_token;
  platform::Instant created_at{};
  int64_t member_count = 0;
  bool is_owner = false;
};

struct MemberRow {
  int64_t id = 0;  // the member row's id
  int64_t user_id = 0;
  std::string name;  // empty when the user has none
  std::string email;
  platform::Instant joined_at{};
};

// What an invite token opens: a live board whose invites are on.
struct InviteRow {
  int64_t board_id = 0;
  int64_t owner_id = 0;
  std::string name;
  std::string owner_name;
  int64_t member_count = 0;
};

// Called with the error text of a list row that cannot be read; the row is skipped.
using ScanErrorFn = std::function<void(const std::string&)>;

// Live boards the user owns or belongs to, each once: own boards first, then newest first.
platform::Result<std::vector<BoardRow>> selectUserBoards(pqxx::transaction_base& tx, BoardKind kind,
                                                         int64_t user_id,
                                                         const ScanErrorFn& on_scan_error);

platform::Result<int64_t> insertBoard(pqxx::transaction_base& tx, BoardKind kind, int64_t owner_id,
                                      std::string_view name);

// The board with that id; `live_only` skips a deleted one.
platform::Result<std::optional<BoardRow>> selectBoard(pqxx::transaction_base& tx, BoardKind kind,
                                                      int64_t board_id, bool live_only);

platform::Status updateBoardName(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                                 std::string_view name);

// Switches invites on, keeping a token the board already has and storing `fresh_token` only when
// it has none, in one statement (two concurrent switches cannot leave different links behind).
platform::Status enableBoardInvite(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                                   std::string_view fresh_token);

// Switches invites off; the token stays so that switching on again revives the same link.
platform::Status disableBoardInvite(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id);

// Replaces the token and switches invites on.
platform::Status replaceBoardInviteToken(pqxx::transaction_base& tx, BoardKind kind,
                                         int64_t board_id, std::string_view token);

platform::Status softDeleteBoard(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id);

// Every item of the board, whatever its state.
platform::Status softDeleteBoardItems(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id);

// Member rows with their users, latest join first.
platform::Result<std::vector<MemberRow>> selectBoardMembers(pqxx::transaction_base& tx,
                                                            BoardKind kind, int64_t board_id,
                                                            const ScanErrorFn& on_scan_error);

platform::Status deleteBoardMember(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                                   int64_t user_id);

// False when the user already has a member row for the board.
platform::Result<bool> insertBoardMember(pqxx::transaction_base& tx, BoardKind kind,
                                         int64_t board_id, int64_t user_id);

platform::Result<int64_t> countBoardMembers(pqxx::transaction_base& tx, BoardKind kind,
                                            int64_t board_id);

// The live board whose invites are on and whose token is `token`.
platform::Result<std::optional<InviteRow>> selectBoardByInviteToken(pqxx::transaction_base& tx,
                                                                    BoardKind kind,
                                                                    std::string_view token);

}  // namespace zentrik::boards
