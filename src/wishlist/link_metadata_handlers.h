#pragma once

#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "server/app.h"
#include "wishlist/link_metadata.h"

namespace zentrik::wishlist {

// POST /api/wishlist/metadata: the preview of the page at the body's `url`, by a plain request
// and, when that finds neither title nor image, by a headless browser. Only a bad body or URL is
// answered with an error; a failed fetch answers what was found, often nothing.
platform::http::Response extractLinkMetadataHandler(server::App& app,
                                                    const platform::http::Request& req);

// One GET dressed as a desktop browser (30 s, at most 10 redirects, the first 512 KiB read,
// a gzip body decoded even without a Content-Encoding header), then the HTML patterns.
platform::Result<LinkMetadataResponse> extractMetadataViaHTTP(const std::string& url);

// The page opened in a headless Chromium of its own, read by kPageMetadataScript once the body
// is visible and 2 more seconds have passed; 30 s for all of it, browser start included.
platform::Result<LinkMetadataResponse> extractMetadataViaChrome(const std::string& url);

}  // namespace zentrik::wishlist
