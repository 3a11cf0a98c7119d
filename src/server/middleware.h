#pragma once

#include "platform/http/router.h"
#include "server/app.h"

namespace zentrik::server {

// The authentication step of both route groups: answers OPTIONS itself, then admits only a
// request with a valid bearer access token and stores its user id with the request.
platform::http::Middleware authMiddleware(App& app);

// The administrator check behind authMiddleware.
platform::http::Middleware adminMiddleware(App& app);

}  // namespace zentrik::server
