#pragma once

#include "core/app.h"
#include "platform/http/router.h"

namespace zentrik::server {

// The one route table. Order matters where templates overlap: the first route whose template and
// method match wins, so fixed segments are registered before the "{id}" routes they shadow.
void registerRoutes(core::App& app, platform::http::Router& root);

}  // namespace zentrik::server
