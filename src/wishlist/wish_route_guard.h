#pragma once

#include <cstdint>
#include <optional>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::wishlist {

// The opening every route on one wish's end state or picture shares: a numeric path id and the
// caller's right to act on that live wish (its owner, or the owner or a member of its board).
// `refusal` holds the answer when one of them is missing: 400 "Invalid wishlist ID", 404 "Wishlist
// item not found", 500 "Error checking wishlist access: ..." (logged), 403 "Access denied".
struct WishRoute {
  std::optional<platform::http::Response> refusal;
  int64_t user_id = 0;
  int64_t wish_id = 0;
};
WishRoute openWishRoute(server::App& app, const platform::http::Request& req,
                        server::UserId user_id);

}  // namespace zentrik::wishlist
