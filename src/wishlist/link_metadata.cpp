/*
 * Collects a title, image, description and price for a linked page, by two routes.
 * extractMetadataFromHtml runs regular expressions over the page's bytes; metadataFromPageScript
 * checks the value produced by kPageMetadataScript, which runs in a browser page. Both fill a
 * LinkMetadataResponse in which an empty string or an unset price means not found, and toJson
 * leaves those fields out. Both drop the texts and the image when the title looks like a robot
 * check.
 */
#include "wishlist/link_metadata.h"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/text/html_entities.h"
#include "platform/text/whitespace.h"

namespace zentrik::wishlist {
namespace {

constexpr double kMaxPrice = 1e8;

// Pages arrive in any encoding (windows-1251 shops are common), so the patterns run over bytes:
// in UTF-8 mode a class such as [^>] would not step over a byte that is not UTF-8.
std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return std::make_unique<RE2>(pattern, options);
}

// A meta tag's content by its key, with the key attribute before or after the content.
struct MetaPatterns {
  std::unique_ptr<RE2> property_first;
  std::unique_ptr<RE2> content_first;
};

// The key is pasted into the expression as it stands, so it may hold alternatives, but any group
// in it must be non-capturing: the content has to stay the first capture.
MetaPatterns metaPatterns(const std::string& key) {
  return {
      compile(R"re((?i)<meta[^>]*(?:property|name)\s*=\s*["'])re" + key +
              R"re(["'][^>]*content\s*=\s*["']([^"']+)["'])re"),
      compile(
          R"re((?i)<meta[^>]*content\s*=\s*["']([^"']+)["'][^>]*(?:property|name)\s*=\s*["'])re" +
          key + R"re(["'])re"),
  };
}

struct Patterns {
  MetaPatterns og_title = metaPatterns("og:title");
  MetaPatterns og_image = metaPatterns("og:image");
  MetaPatterns og_description = metaPatterns("og:description");
  MetaPatterns twitter_image = metaPatterns("twitter:image");
  // Only the form with the key before the content is kept for prices.
  std::unique_ptr<RE2> meta_price = metaPatterns("(?:price|product:price)").property_first;
  std::unique_ptr<RE2> title = compile(R"re((?i)<title[^>]*>([^<]+)</title>)re");
  std::unique_ptr<RE2> json_ld = compile(
      R"re((?i)<script[^>]*type\s*=\s*["']application/ld\+json["'][^>]*>([^<]+)</script>)re");
  std::unique_ptr<RE2> json_price = compile(R"re((?i)"price"\s*:\s*"?(\d+(?:[.,]\d+)?)"?)re");
};

// Compiled on the first call and then shared, since compiling costs far more than matching. C++
// makes the initialisation of a local static thread-safe, and RE2 objects can be matched from
// several threads. The object is never deleted, so it stays usable while the program shuts down.
const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

// An empty string can stand for "no match" because the patterns used here capture at least one
// character. The capture points into the text, so it is copied before returning.
std::string firstCapture(std::string_view text, const RE2& re) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece capture;
  if (!RE2::PartialMatch(input, re, &capture)) return {};
  return std::string(capture.data(), capture.size());
}

std::string trimmed(std::string_view text) { return std::string(platform::text::trimSpace(text)); }

std::string metaContent(std::string_view html, const MetaPatterns& p) {
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece capture;
  // The first form is tried on the whole page before the second, so a tag with its key first wins
  // even over an earlier tag written the other way round. Content that is only blanks comes back
  // empty and lets the caller's fallback run.
  if (RE2::PartialMatch(input, *p.property_first, &capture) ||
      RE2::PartialMatch(input, *p.content_first, &capture))
    return trimmed(std::string_view(capture.data(), capture.size()));
  return {};
}

// A price candidate counts when it reads as a decimal number strictly between 0 and 1e8.
std::optional<double> acceptPrice(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  std::optional<double> value = platform::parseDouble(text);
  // Both ends are excluded, so a price of 0, often a placeholder, is no price. NaN fails the
  // comparisons and infinity fails the upper one.
  if (value && *value > 0 && *value < kMaxPrice) return value;
  return std::nullopt;
}

// Tries the sources in order: structured data blocks, then the first "price" key anywhere in the
// page, then the price meta tag. A candidate that acceptPrice refuses does not end the search.
std::optional<double> findPrice(std::string_view html) {
  const Patterns& p = patterns();
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece block;
  // Each match moves `input` past the block it found, which is what ends the loop. One candidate
  // is taken per block: with a price of 0 in the first block and 1299 in the second, the result is
  // 1299.
  while (RE2::FindAndConsume(&input, *p.json_ld, &block)) {
    std::string candidate =
        firstCapture(std::string_view(block.data(), block.size()), *p.json_price);
    if (candidate.empty()) continue;
    if (auto price = acceptPrice(candidate)) return price;
  }
  if (std::string candidate = firstCapture(html, *p.json_price); !candidate.empty()) {
    if (auto price = acceptPrice(candidate)) return price;
  }
  // A fresh view of the whole page is needed, because the loop above has advanced `input`.
  re2::StringPiece all(html.data(), html.size());
  re2::StringPiece meta;
  if (RE2::PartialMatch(all, *p.meta_price, &meta)) {
    std::string text = trimmed(std::string_view(meta.data(), meta.size()));
    std::string digits;
    // "1 299,00 ₽" keeps "1299.00": blanks, currency signs and letters go.
    for (char c : text) {
      if (c == ',') c = '.';
      // Working byte by byte is enough: in UTF-8 the bytes of a currency sign or a no-break space
      // are all above 0x7F and cannot pass for a digit or a point.
      if ((c >= '0' && c <= '9') || c == '.') digits += c;
    }
    if (auto price = acceptPrice(digits)) return price;
  }
  return std::nullopt;
}

std::string absoluteImage(std::string image, std::string_view scheme, std::string_view host) {
  // Also matches "https". An empty image must stay empty here, otherwise a page without a picture
  // would get the site's root as its image.
  if (image.empty() || image.rfind("http", 0) == 0) return image;
  // Has to be tested before the single slash, which would match these addresses too and put the
  // page's host in front of another host.
  if (image.rfind("//", 0) == 0) return std::string(scheme) + ":" + image;
  if (image.rfind("/", 0) == 0) return std::string(scheme) + "://" + std::string(host) + image;
  return std::string(scheme) + "://" + std::string(host) + "/" + image;
}

// Lower-cases ASCII and Cyrillic letters only. That is enough for the two marker words: no other
// capital letter lower-cases to one of their letters.
std::string lowerForMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + ('a' - 'A'));
      continue;
    }
    // These lead bytes begin the two-byte characters from U+0400 to U+047F. A lead byte at the
    // very end of the text has no partner and is copied unchanged.
    if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
      // Joins five bits of the lead byte with six of the next. For "Р", D0 A0 gives 0x420, which
      // becomes 0x440 and is written as D1 80. The lead byte can change, so both bytes are
      // rebuilt.
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (cp >= 0x410 && cp <= 0x42F) {
        cp += 0x20;  // А..Я -> а..я
      } else if (cp >= 0x400 && cp <= 0x40F) {
        cp += 0x50;  // Ѐ..Џ -> ѐ..џ
      }
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      // Steps over the second byte, which would otherwise be written again.
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// A missing key and a value that is not a string both read as empty, so callers need no type
// checks of their own.
std::string textField(const platform::OrderedJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return trimmed(it->get_ref<const std::string&>());
}

}  // namespace

// The fields keep this insertion order in the output, and a page that gave nothing becomes an
// empty object.
platform::OrderedJson toJson(const LinkMetadataResponse& m) {
  platform::OrderedJson out = platform::OrderedJson::object();
  if (!m.title.empty()) out["title"] = m.title;
  if (!m.image.empty()) out["image"] = m.image;
  if (m.price) out["price"] = *m.price;
  if (!m.description.empty()) out["description"] = m.description;
  return out;
}

bool isRobotCheckTitle(std::string_view title) {
  std::string lower = lowerForMarkers(title);
  return lower.find("робот") != std::string::npos || lower.find("captcha") != std::string::npos;
}

LinkMetadataResponse extractMetadataFromHtml(std::string_view html, std::string_view scheme,
                                             std::string_view host) {
  const Patterns& p = patterns();
  LinkMetadataResponse m;
  m.title = metaContent(html, p.og_title);
  m.image = metaContent(html, p.og_image);
  m.description = metaContent(html, p.og_description);

  // The title tag is only a fallback, used when og:title is absent or blank.
  if (m.title.empty()) {
    m.title = trimmed(firstCapture(html, *p.title));
    // Only a title from the title tag is tested: a shop's own og:title is trusted.
    if (isRobotCheckTitle(m.title)) {
      m.title.clear();
      m.image.clear();
      m.description.clear();
    }
  }
  if (m.image.empty()) m.image = metaContent(html, p.twitter_image);
  m.price = findPrice(html);
  // Runs after the twitter:image fallback so that a relative address from either tag is completed.
  m.image = absoluteImage(std::move(m.image), scheme, host);
  // Entities are decoded only after the captures. Decoding the page first would turn `&quot;` into
  // a real quote, which ends the content pattern early.
  m.title = platform::text::unescapeHtml(m.title);
  m.description = platform::text::unescapeHtml(m.description);
  return m;
}

// Unlike the HTML route, this neither decodes entities nor completes the image address: the script
// reads attributes the browser has already decoded and builds the full address itself.
LinkMetadataResponse metadataFromPageScript(const platform::OrderedJson& value) {
  LinkMetadataResponse m;
  if (!value.is_object()) return m;
  m.title = textField(value, "title");
  m.image = textField(value, "image");
  m.description = textField(value, "description");
  // The script sends null when it found no price, which fails the number test and leaves the field
  // unset, as does a value outside the accepted range.
  if (auto price = value.find("price"); price != value.end() && price->is_number()) {
    double v = price->get<double>();
    if (v > 0 && v < kMaxPrice) m.price = v;
  }
  // The value does not say whether the title came from og:title or the title tag, so it is tested
  // in both cases.
  if (!m.title.empty() && isRobotCheckTitle(m.title)) {
    m.title.clear();
    m.image.clear();
    m.description.clear();
  }
  return m;
}

// Runs in the page once it is visible. Meta tags are read by `property` for the og keys and by
// `name` for twitter:image only.
const char* const kPageMetadataScript = R"js((() => {
  const byProperty = (key) => document.querySelector('meta[property="' + key + '"]');
  let title = '';
  const ogTitle = byProperty('og:title');
  if (ogTitle) {
    title = ogTitle.getAttribute('content') || '';
  } else {
    const tag = document.querySelector('title');
    title = tag ? (tag.textContent || '') : '';
  }
  let image = '';
  const ogImage = byProperty('og:image');
  const twitterImage = document.querySelector('meta[name="twitter:image"]');
  if (ogImage) {
    image = ogImage.getAttribute('content') || '';
  } else if (twitterImage) {
    image = twitterImage.getAttribute('content') || '';
  }
  const ogDescription = byProperty('og:description');
  const description = ogDescription ? (ogDescription.getAttribute('content') || '') : '';
  let price = null;
  for (const script of document.querySelectorAll('script[type="application/ld+json"]')) {
    try {
      const data = JSON.parse(script.textContent);
      const found = (data.offers && data.offers.price) || data.price;
      if (found) {
        price = parseFloat(found);
        break;
      }
    } catch (e) {
      // A block that does not parse is skipped.
    }
  }
  if (!price) {
    const amount = byProperty('product:price:amount');
    price = amount ? parseFloat(amount.getAttribute('content')) : null;
  }
  if (typeof price !== 'number' || !isFinite(price)) price = null;
  if (image && !image.startsWith('http')) {
    if (image.startsWith('//')) {
      image = window.location.protocol + image;
    } else if (image.startsWith('/')) {
      image = window.location.origin + image;
    } else {
      image = window.location.origin + '/' + image;
    }
  }
  return {title, image, description, price};
})())js";

}  // namespace zentrik::wishlist
