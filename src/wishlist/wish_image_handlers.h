#pragma once

#include <cstdint>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::wishlist {

using platform::http::Request;
using platform::http::Response;
using server::App;

// The picture of a wish, for its owner and the owner and members of its board. Pictures are
// written as JPEG under the uploads directory, in the directory of the user who uploaded them.

// At most this much file data in an upload form.
inline constexpr uint64_t kMaxUploadFileBytes = 5 * 1024 * 1024;
// The body cap of the upload route: the file data plus room for the form's boundaries and part
// headers. Larger bodies are refused with wishImageTooLarge() before the handler runs.
inline constexpr uint64_t kUploadBodyLimit = kMaxUploadFileBytes + 64 * 1024;
// 400 "File too large (max 5MB)" with the CORS headers.
Response wishImageTooLarge();

// POST /api/wishlist/{id}/image (multipart, file field "image"): decodes the picture, scales it
// down to 1200 pixels wide when wider, stores it as a new JPEG and points the wish at it;
// {"image_url": "/uploads/wishlist/<caller>/<file>"}. An earlier file of the wish stays on disk.
Response uploadWishlistImageHandler(App& app, const Request& req, server::UserId user_id);
// DELETE /api/wishlist/{id}/image: removes the file behind the wish's picture (a missing one is
// no error) and clears the picture.
Response deleteWishlistImageHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::wishlist
