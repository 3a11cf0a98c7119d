#pragma once

#include "platform/http/router.h"
#include "server/app.h"

namespace zentrik::server {

// The authentication step of both route groups: admits only a request with a valid bearer access
// token and stores its user id with the request. The table's routes answer the preflight before
// it; an OPTIONS request that reaches it (a route without a preflight of its own) is answered
// as one.
platform::http::Middleware authMiddleware(App& app);

// The administrator check behind authMiddleware.
platform::http::Middleware adminMiddleware(App& app);

}  // namespace zentrik::server
