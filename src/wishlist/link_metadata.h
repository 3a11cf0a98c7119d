#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace zentrik::wishlist {

// The preview of a linked page: what the wish form fills in from a link.
struct LinkMetadataResponse {
  std::string title;
  std::string image;  // an absolute URL
  std::optional<double> price;
  std::string description;
};

// {"title", "image", "price", "description"} in that order, each left out when empty or absent.
platform::OrderedJson toJson(const LinkMetadataResponse& metadata);

// Reads the preview out of a page's HTML with the fixed patterns of meta tags, the title tag and
// JSON-LD blocks. `scheme` and `host` are those of the requested URL: a relative image is made
// absolute against the site's root there, not against the page reached after redirects.
LinkMetadataResponse extractMetadataFromHtml(std::string_view html, std::string_view scheme,
                                             std::string_view host);

// Whether a page title marks a robot check ("робот" or "captcha" in any letter case) rather
// than the linked product.
bool isRobotCheckTitle(std::string_view title);

// The script that the headless browser evaluates in the loaded page; it returns
// {title, image, description, price} with texts ("" when not found) and a number or null.
extern const char* const kPageMetadataScript;

// The preview from the value of kPageMetadataScript: texts trimmed, a price kept only when it is
// a number strictly between 0 and 1e8, and title, image and description cleared on a robot
// check (the price stays).
LinkMetadataResponse metadataFromPageScript(const platform::OrderedJson& value);

}  // namespace zentrik::wishlist
