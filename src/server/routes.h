#pragma once

#include "platform/http/router.h"
#include "server/app.h"

namespace zentrik::server {

// The one route table. Order matters where templates overlap: the first route whose template and
// method match wins, so fixed segments are registered before the "{id}" routes they shadow.
void registerRoutes(App& app, platform::http::Router& root);

}  // namespace zentrik::server
