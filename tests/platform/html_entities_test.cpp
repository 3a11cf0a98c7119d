#include "platform/text/html_entities.h"

#include <gtest/gtest.h>

#include <string>

namespace zentrik::platform::text {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(UnescapeHtmlTest, DecodesReferencesAsAnHtmlParserDoes) {
  const Case cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt; &quot;q&quot; &#39;s&#39;", "<b> \"q\" 's'"},
      {"&laquo;Ёлка&raquo; &mdash; 1&nbsp;000&nbsp;₽",
       "«Ёлка» — 1\u00a0000\u00a0₽"},
      // Numeric references, decimal and hexadecimal, with or without ";".
      {"&#1056;&#x43E;&#X431;", "Роб"},
      {"&#65&#x42;C", "ABC"},
      {"&#128512;", "😀"},
      // Windows-1252 meanings of 0x80..0x9F, and the values that can never be characters.
      {"&#150;&#x80;&#153;", "–€™"},
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\ufffd\ufffd\ufffd\ufffd"},
      // Not references: kept as written.
      {"&", "&"},
      {"a & b", "a & b"},
      {"&#;&#x;x", "&#;\ufffdx"},
      {"&#", "&#"},
      {"&#xZ", "&#xZ"},
      {"&nosuch; &;", "&nosuch; &;"},
      {"AT&T", "AT&T"},
      // Legacy names stand without ";", even before more letters; newer names need it.
      {"&copy 2024 &ampx", "© 2024 &x"},
      {"&notit; &notin;", "¬it; ∉"},
      {"&hellip &hellip;", "&hellip …"},
      // Names are case-sensitive; some stand for two code points.
      {"&AMP; &Amp;", "& &Amp;"},
      {"&NotEqualTilde;", "\u2242\u0338"},
      // Bytes that are not UTF-8 pass through untouched.
      {"\xcf\xf0\xe8&amp;", "\xcf\xf0\xe8&"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescapeHtml(c.in), c.out) << c.in;
}

TEST(UnescapeHtmlTest, NamesAcrossTheTableDecode) {
  // Spot checks across the table: the first, the last and a few in between.
  EXPECT_EQ(unescapeHtml("&AElig;"), "Æ");
  EXPECT_EQ(unescapeHtml("&zwnj;"), "\u200c");
  EXPECT_EQ(unescapeHtml("&Afr;"), "\U0001D504");
  EXPECT_EQ(unescapeHtml("&yuml"), "ÿ");
}

}  // namespace
}  // namespace zentrik::platform::text
