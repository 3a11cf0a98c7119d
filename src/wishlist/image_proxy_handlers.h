#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::wishlist {

// GET /api/wishlist/proxy-image?url=...: a picture of another site passed through this server
// (first 5 MiB, its own image type, cached by browsers for an hour). Nothing is stored.
platform::http::Response proxyImageHandler(server::App& app, const platform::http::Request& req,
                                           server::UserId user_id);

// The type of an image answer without a Content-Type, from its first bytes: JPEG, PNG, "RIFF"
// (taken as WebP), else "application/octet-stream"; empty below 2 bytes.
std::string sniffImageType(std::string_view bytes);

}  // namespace zentrik::wishlist
