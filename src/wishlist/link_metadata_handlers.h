#pragma once

#include <chrono>
#include <string>

#include "platform/browser/browser.h"
#include "platform/destination_filter.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "platform/slots.h"
#include "server/app.h"
#include "wishlist/link_metadata.h"

namespace zentrik::wishlist {

// POST /api/wishlist/metadata: the preview of the page at the body's `url`, by a plain request
// and, when that finds neither title nor image, by a headless browser. Only a bad body or URL is
// answered with an error; a failed fetch answers what was found, often nothing.
platform::http::Response extractLinkMetadataHandler(server::App& app,
                                                    const platform::http::Request& req);

// One GET dressed as a desktop browser (30 s, at most 10 redirects, the first 512 KiB read,
// a gzip body decoded even without a Content-Encoding header), then the HTML patterns. Every
// connection goes only where `destinations` allows.
platform::Result<LinkMetadataResponse> extractMetadataViaHTTP(
    const std::string& url, const platform::DestinationFilter& destinations);

// The page opened in a headless Chromium of its own, read by kPageMetadataScript once the body
// is visible and 2 more seconds have passed; `timeout` for all of it, browser start included.
// A host with no allowed address fails before a browser starts, and every request of the page
// goes only where `destinations` allows. At most browserSlots() browsers run at once; a call
// that finds none free waits for one within its time-out. `browser` names the executable and the
// account it runs as under root (the CHROMIUM_PATH and CHROMIUM_USER settings).
platform::Result<LinkMetadataResponse> extractMetadataViaChrome(
    const std::string& url, const platform::DestinationFilter& destinations,
    std::chrono::milliseconds timeout = std::chrono::seconds(30),
    const platform::browser::LaunchOptions& browser = {});

// The places of the browsers that link previews run at once: four, since each costs a few
// hundred MiB and the worker pool could otherwise start one per worker.
platform::Slots& browserSlots();

}  // namespace zentrik::wishlist
