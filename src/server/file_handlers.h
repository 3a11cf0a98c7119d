#pragma once

#include "core/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zentrik::server {

// GET /admin and /admin.html: the administration page file, found beside the process.
platform::http::Response adminHandler(core::App& app, const platform::http::Request& req);

// GET /uploads/{path:.*}: uploaded wish images under UPLOADS_DIR.
platform::http::Response uploadedFileHandler(const platform::http::Request& req);

}  // namespace zentrik::server
