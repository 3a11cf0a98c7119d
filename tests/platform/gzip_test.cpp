/*
 * Checks gunzip and the gzip signature test on streams made in memory with zlib: intact, joined,
 * damaged and oversized ones.
 */
#include "platform/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace zentrik::platform {
namespace {

std::string gzipOf(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case, so a single deflate call with Z_FINISH completes the
  // stream.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(GzipTest, RoundTripsOneOrSeveralMembers) {
  std::string page = "<html><title>Товар</title>" + std::string(300000, 'x') + "</html>";
  auto one = gunzip(gzipOf(page), 10 << 20);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, page);

  // Gzip members placed end to end form one valid stream, so decoding must go on after the first
  // trailer.
  auto two = gunzip(gzipOf("first ") + gzipOf("second"), 1024);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(*two, "first second");

  auto empty = gunzip(gzipOf(""), 1024);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(GzipTest, BadOrCutStreamsFail) {
  std::string whole = gzipOf(std::string(100000, 'a') + "tail");
  EXPECT_FALSE(gunzip(whole.substr(0, whole.size() / 2), 1 << 20));  // cut off by a read limit
  // The trailer holds a checksum and then the length, 4 bytes each. Here all the data is present
  // and only the length is cut, yet the stream is still refused.
  EXPECT_FALSE(gunzip(whole.substr(0, whole.size() - 4), 1 << 20));  // trailer missing
  EXPECT_FALSE(gunzip("\x1f\x8b not really gzip", 1 << 20));
  EXPECT_FALSE(gunzip("", 1 << 20));
  // Bytes after a member must begin another member.
  EXPECT_FALSE(gunzip(whole + "junk after the member", 1 << 20));
}

TEST(GzipTest, OutputStopsAtTheCap) {
  // A bomb: a few kilobytes that would expand to 20 MB.
  std::string bomb = gzipOf(std::string(20 << 20, '\0'));
  ASSERT_LT(bomb.size(), 100000u);
  auto capped = gunzip(bomb, 1000000);
  // Reaching the cap is a success with shortened output, so a caller cannot tell from the status
  // that data was dropped.
  ASSERT_TRUE(capped) << capped.error().message;
  EXPECT_EQ(capped->size(), 1000000u);
}

TEST(GzipTest, SignatureIsTheFirstTwoBytes) {
  EXPECT_TRUE(looksGzipped("\x1f\x8b"));
  // One byte is too short for the signature and must not cause a read past the end.
  EXPECT_FALSE(looksGzipped("\x1f"));
  EXPECT_FALSE(looksGzipped("<html>"));
}

}  // namespace
}  // namespace zentrik::platform
