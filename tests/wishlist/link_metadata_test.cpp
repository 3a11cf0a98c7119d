/*
 * Checks the metadata parsing helpers on literal inputs, with no server, database or browser. HTML
 * strings go through one extractor with a fixed scheme and host, and the tests pin down which
 * source wins for each field and how text, image URLs and prices are normalised. The values that a
 * page script returns in the browser go through a second entry point with similar robot and price
 * rules. JSON output and the detection of an image type from leading bytes are covered separately.
 */
#include "wishlist/link_metadata.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json.h"
#include "wishlist/image_proxy_handlers.h"

namespace zentrik::wishlist {
namespace {

LinkMetadataResponse extract(const std::string& html) {
  return extractMetadataFromHtml(html, "https", "shop.example:8443");
}

// An empty expected string means the field was not found. Quotes may be single or double, and tag
// and attribute names match in any letter case.
TEST(LinkMetadataHtmlTest, ReadsMetaTagsInEitherAttributeOrder) {
  struct Case {
    const char* name;
    std::string html;
    const char* title;
    const char* image;
    const char* description;
  };
  // The row with undecodable bytes expects the very same bytes back, so the extractor neither
  // converts nor rejects them, and og:title still beats the title tag that follows.
  const Case cases[] = {
      {"property first",
       R"(<meta property="og:title" content="  Чайник  "><meta property="og:image" )"
       R"(content="https://cdn.example/a.jpg"><meta property='og:description' content='Стальной'>)",
       "Чайник", "https://cdn.example/a.jpg", "Стальной"},
      {"content first, name attribute, any case",
       R"(<META CONTENT="Kettle" NAME="OG:TITLE"><meta content="https://x/i.png" name="og:image">)",
       "Kettle", "https://x/i.png", ""},
      {"the leftmost tag wins",
       R"(<meta property="og:title" content="First"><meta property="og:title" content="Second">)",
       "First", "", ""},
      {"title tag when og:title is missing",
       "<html><head><title data-x='1'>\n  Product page\n</title></head>", "Product page", "", ""},
      {"twitter image when og:image is missing",
       R"(<title>T</title><meta name="twitter:image" content="/img/t.png">)", "T",
       "https://shop.example:8443/img/t.png", ""},
      {"character references decoded in title and description, not in the image",
       R"(<meta property="og:title" content="Tom &amp; Jerry &#8212; box">)"
       R"(<meta property="og:description" content="&laquo;new&raquo;">)"
       R"(<meta property="og:image" content="https://x/a.png?a=1&amp;b=2">)",
       "Tom & Jerry — box", "https://x/a.png?a=1&amp;b=2", "«new»"},
      {"bytes that are not UTF-8 do not stop the patterns",
       "<meta property=\"og:title\" content=\"\xd7\xe0\xe9\xed\xe8\xea\"><title>x</title>",
       "\xd7\xe0\xe9\xed\xe8\xea", "", ""},
      {"nothing to find", "<html><body>plain</body></html>", "", "", ""},
  };
  for (const Case& c : cases) {
    LinkMetadataResponse m = extract(c.html);
    EXPECT_EQ(m.title, c.title) << c.name;
    EXPECT_EQ(m.image, c.image) << c.name;
    EXPECT_EQ(m.description, c.description) << c.name;
  }
}

TEST(LinkMetadataHtmlTest, RobotCheckTitleClearsOnlyWhatCameBeforeIt) {
  // A title tag that names a robot or a captcha marks a robot check: title, image and
  // description found so far go, but twitter:image and the price are still read afterwards.
  LinkMetadataResponse check = extract(
      R"(<title>Вы не РОБОТ?</title><meta property="og:image" content="https://x/og.png">)"
      R"(<meta property="og:description" content="d"><meta name="twitter:image" content="t.png">)"
      R"(<script type="application/ld+json">{"price": 990}</script>)");
  // The steps run in a fixed order, which decides what survives: og fields and the title tag are
  // read, the robot test clears them, then twitter:image fills the now empty image and the price
  // is read last. So og.png gives way to t.png, resolved against the site root.
  EXPECT_EQ(check.title, "");
  EXPECT_EQ(check.description, "");
  EXPECT_EQ(check.image, "https://shop.example:8443/t.png");
  EXPECT_EQ(check.price, 990);

  // Letter case does not matter, for Latin or for Cyrillic: this title and the "РОБОТ" above are
  // both caught.
  EXPECT_EQ(extract("<title>Please solve this CAPTCHA</title>").title, "");
  // A robot vacuum cleaner's own page reads as a robot check too: a plain substring test.
  EXPECT_EQ(extract("<title>Робот-пылесос X1</title>").title, "");
  // The test runs only on the title tag: a page's og:title is kept.
  EXPECT_EQ(extract(R"(<meta property="og:title" content="Робот-пылесос">)").title,
            "Робот-пылесос");
}

TEST(LinkMetadataHtmlTest, MakesRelativeImagesAbsoluteAgainstTheSiteRoot) {
  // An address that begins with two slashes takes only the scheme. It has to be told apart from a
  // single leading slash, or //cdn.example/a.jpg would be glued to the shop's own host. A path
  // without a slash gets one added.
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example/a.jpg", "https://cdn.example/a.jpg"},
      {"http-looking.jpg", "http-looking.jpg"},  // begins with "http": left alone
      {"//cdn.example/a.jpg", "https://cdn.example/a.jpg"},
      {"/img/a.jpg", "https://shop.example:8443/img/a.jpg"},
      {"img/a.jpg", "https://shop.example:8443/img/a.jpg"},
  };
  for (const auto& [image, absolute] : cases) {
    std::string html = std::string(R"(<meta property="og:image" content=")") + image + "\">";
    EXPECT_EQ(extract(html).image, absolute) << image;
  }
}

// JSON-LD blocks are tried first, then a price pattern anywhere in the page, then the meta tag. A
// price counts when it is above 0 and below 1e8; one that falls outside leaves the search to go
// on, which is how the second block with 250 is reached.
TEST(LinkMetadataHtmlTest, PriceFromJsonLdThenAnywhereThenMetaTag) {
  // A comma is a decimal point here and not a thousands separator, so "1,299" gives 1.299. In the
  // meta tag the spaces and the currency sign are dropped first, so " 12 990,50 ₽ " gives 12990.5.
  const struct {
    const char* name;
    std::string html;
    std::optional<double> price;
  } cases[] = {
      {"JSON-LD block",
       R"(<script type="application/ld+json">{"offers":{"price":"1499.90"}})"
       R"(</script>)",
       1499.9},
      {"a block with price 0 is skipped for a later one",
       R"(<script type="application/ld+json">{"price":0}</script>)"
       R"(<script type='application/ld+json'>{"price": 250}</script>)",
       250},
      {"comma read as a decimal point",
       R"(<script type="application/ld+json">{"price":"1,299"})"
       R"(</script>)",
       1.299},
      {"price pattern anywhere in the page", R"(<div data-x='{"Price": 77}'></div>)", 77},
      {"1e8 is refused", R"(<script type="application/ld+json">{"price":100000000}</script>)",
       std::nullopt},
      {"just below 1e8 is accepted",
       R"(<script type="application/ld+json">{"price":99999999.99}</script>)", 99999999.99},
      {"meta price keeps only digits and points",
       R"(<meta property="product:price" content=" 12 990,50 ₽ ">)", 12990.5},
      {"meta price by name", R"(<meta name="price" content="$15">)", 15},
      {"meta price with nothing numeric", R"(<meta property="price" content="free">)",
       std::nullopt},
      {"product:price:amount is not the meta key of this pattern",
       R"(<meta property="product:price:amount" content="10">)", std::nullopt},
      {"no price", "<title>x</title>", std::nullopt},
  };
  // Comparing optionals keeps an absent price distinct from a price of zero.
  for (const auto& c : cases) EXPECT_EQ(extract(c.html).price, c.price) << c.name;
}

TEST(LinkMetadataJsonTest, WritesFieldsInOrderAndLeavesEmptyOnesOut) {
  // An object with nothing found is still valid JSON and ends with a newline, the same text that
  // the route answers after a failed fetch.
  EXPECT_EQ(platform::writeJson(toJson({})), "{}\n");
  // Aggregate order: title, image, price, description.
  LinkMetadataResponse full{"T", "https://x/i.png", 1200, "D"};
  EXPECT_EQ(platform::writeJson(toJson(full)),
            R"({"title":"T","image":"https://x/i.png","price":1200,"description":"D"})"
            "\n");
  LinkMetadataResponse some;
  some.price = 9.5;
  some.description = "<b>";
  EXPECT_EQ(platform::writeJson(toJson(some)), R"({"price":9.5,"description":"\u003cb\u003e"})"
                                               "\n");
}

// The value comes from a script run inside the page, so its shape is not guaranteed. A field of
// the wrong type counts as missing, a string "12" is not taken as a price, and an array yields an
// empty result.
TEST(LinkMetadataPageScriptTest, TakesTextsAndAPriceInRange) {
  using platform::OrderedJson;
  // Prices of 0 and 1e8 are both outside the accepted range. The robot row loses its title and
  // image but keeps the price of 5.
  const struct {
    const char* value;
    const char* title;
    const char* image;
    std::optional<double> price;
  } cases[] = {
      {R"({"title":"  A  ","image":"https://x/i","description":"d","price":12.5})", "A",
       "https://x/i", 12.5},
      {R"({"title":7,"image":null,"price":"12"})", "", "", std::nullopt},
      {R"({"title":"x","price":0})", "x", "", std::nullopt},
      {R"({"title":"x","price":100000000})", "x", "", std::nullopt},
      {R"({"title":"Подтвердите, что вы не робот","image":"https://x/i","price":5})", "", "", 5},
      {R"([1,2])", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = platform::parseJson(c.value);
    // Stops the test if the row itself is not valid JSON, since the value is dereferenced next.
    ASSERT_TRUE(value);
    LinkMetadataResponse m = metadataFromPageScript(*value);
    EXPECT_EQ(m.title, c.title) << c.value;
    EXPECT_EQ(m.image, c.image) << c.value;
    EXPECT_EQ(m.price, c.price) << c.value;
  }
}

TEST(ImageTypeSniffTest, FirstBytesNameTheType) {
  // The full PNG row passes a length of 10 because the bytes contain zeros; built from the literal
  // alone, the string would end at the first one. Two bytes are enough for JPEG, and RIFF is taken
  // as WebP whatever form type follows, as the WAVE row shows. Inputs of one byte or none give an
  // empty type, while longer unknown ones give application/octet-stream.
  const std::pair<std::string, const char*> cases[] = {
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"\x89PNG", "application/octet-stream"},  // a cut signature is no PNG
      {"RIFF....WEBP", "image/webp"},
      {"RIFF....WAVE", "image/webp"},
      {"<svg/>", "application/octet-stream"},
      {"\xff\xd8", "image/jpeg"},
      {"x", ""},
      {"", ""},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(sniffImageType(bytes), type);
}

}  // namespace
}  // namespace zentrik::wishlist
