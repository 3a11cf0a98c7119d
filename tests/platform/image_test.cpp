/*
 * Checks image recognition, decoding, resizing and JPEG encoding with pictures made in memory.
 * Inputs come from ImageMagick through picture(), or are put together byte by byte where a odd or
 * oversized file is needed. They pass through decodeImage, sometimes resize, and then encodeJpeg.
 * The result is read back with ImageMagick directly, so size and colour are judged independently
 * of the code under test. Colours are compared with a tolerance because JPEG is lossy.
 */
#include "platform/image.h"

#include <Magick++.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace zentrik::platform {
namespace {

using namespace std::string_literals;

// Small pictures made on the spot.
std::string picture(const std::string& format, uint32_t width, uint32_t height,
                    const std::string& color = "red") {
  // ImageMagick has to be set up before the first image is made. Tests call this helper
  // repeatedly, so the set-up must tolerate being run more than once.
  initializeImageLibrary();
  Magick::Image image(Magick::Geometry(width, height), Magick::Color(color));
  // This choice decides how write() encodes the blob.
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// No format is given, so ImageMagick finds it from the bytes, and a test can then ask which one it
// was.
Magick::Image readBack(const std::string& bytes) {
  Magick::Image image;
  image.read(Magick::Blob(bytes.data(), bytes.size()));
  return image;
}

// Channel values in 0..255 of one pixel.
std::vector<int> rgbAt(const Magick::Image& image, int x, int y) {
  // ColorRGB gives channels from 0 to 1. Adding 0.5 before the cast rounds to the nearest whole
  // number: 0.25 becomes 63.75, then 64.
  Magick::ColorRGB c = image.pixelColor(x, y);
  return {static_cast<int>(c.red() * 255 + 0.5), static_cast<int>(c.green() * 255 + 0.5),
          static_cast<int>(c.blue() * 255 + 0.5)};
}

// Compares channel by channel. With the default tolerance, a wanted 224 accepts 212 to 236. The
// loop runs over want, so got must have at least as many entries.
bool near(const std::vector<int>& got, const std::vector<int>& want, int tolerance = 12) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

// A PNG chunk: length, type, data, CRC of type and data.
std::string pngChunk(const std::string& type, const std::string& data) {
  // PNG stores numbers with the highest byte first, so 300 becomes 00 00 01 2c.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The second call carries on from the first, which gives the checksum of type and data as if
  // they were joined. The length field is not part of it and counts the data alone.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), type.size());
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(static_cast<uint32_t>(crc));
}

// A valid 1-bit grey PNG of the given size whose pixels would take far more memory than its
// few kilobytes of file: every row is a filter byte and zero bits.
std::string hugeMonochromePng(uint32_t side) {
  std::string raw;
  // One filter byte plus the pixels at eight to a byte, rounded up. A side of 300 gives 1 + 38 =
  // 39 bytes per row; 9000 gives 1126, or about 10 MB of raw rows before compression.
  const size_t row = 1 + (side + 7) / 8;
  raw.assign(row * side, '\0');
  // compressBound gives the worst-case size for the buffer. compress2 then replaces packed_size
  // with the real size, and the resize cuts off the unused tail so that it doesn't end up in the
  // IDAT chunk.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(packed_size);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // After width and height come bit depth 1, colour type 0 (grey), and zeros for compression,
  // filter and interlace. The s suffix is needed because a plain literal would end at the first
  // zero byte.
  std::string ihdr = be32(side) + be32(side) + "\x01\x00\x00\x00\x00"s;
  return "\x89PNG\r\n\x1a\n"s + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

TEST(ImageFormatTest, OnlyTheFiveRasterFormatsAreAdmittedByTheirLeadingBytes) {
  struct Case {
    std::string name, data;
    std::optional<ImageFormat> want;
  };
  // Rows containing zero bytes need the s suffix, or they would be cut short. "BM" alone could
  // begin ordinary text, so a BMP must also have zeros in bytes 6 to 9; the row that is refused
  // has a 1 in byte 6.
  const Case cases[] = {
      {"jpeg", "\xff\xd8\xff\xe0rest"s, ImageFormat::kJpeg},
      {"png", "\x89PNG\r\n\x1a\nrest"s, ImageFormat::kPng},
      {"gif87", "GIF87a...", ImageFormat::kGif},
      {"gif89", "GIF89a...", ImageFormat::kGif},
      {"bmp", "BM\x10\x00\x00\x00\x00\x00\x00\x00\x36"s, ImageFormat::kBmp},
      {"tiff little-endian", "II*\0rest"s, ImageFormat::kTiff},
      {"tiff big-endian", "MM\0*rest"s, ImageFormat::kTiff},
      {"bmp without the reserved zeros", "BM\x10\x00\x00\x00\x01\x00\x00\x00"s, std::nullopt},
      {"text", "hello world", std::nullopt},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {"postscript", "%!PS-Adobe-3.0", std::nullopt},
      {"magick vector script", "push graphic-context\nimage over 0,0 0,0 '/etc/passwd'",
       std::nullopt},
      {"png cut inside its signature", "\x89PNG\r\n"s, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffImageFormat(c.data), c.want) << c.name;
}

TEST(ImageFormatTest, FitToWidthScalesOnlyWiderPicturesAndRoundsTheHeight) {
  struct Case {
    ImageSize in, want;
  };
  // Height is scaled by 1200 / width and rounded: 1600x1001 gives 750.75, so 751, and 2401x1001
  // gives 500.3, so 500. It doesn't drop below 1: 5000x1 would give 0.24. Pictures of 1200 or less
  // in width stay as they are, however tall.
  const Case cases[] = {
      {{2400, 1000}, {1200, 500}}, {{1200, 800}, {1200, 800}},  {{1201, 1}, {1200, 1}},
      {{5000, 1}, {1200, 1}},      {{800, 3000}, {800, 3000}},  {{1800, 3}, {1200, 2}},
      {{2401, 1001}, {1200, 500}}, {{1600, 1001}, {1200, 751}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitToWidth(c.in, 1200), c.want) << c.in.width << "x" << c.in.height;
  }
}

TEST(ImageDecodeTest, EachFormatDecodesAndComesOutAsJpegWithItsColours) {
  for (const std::string format : {"JPEG", "PNG", "GIF", "BMP", "TIFF"}) {
    // The three channels of this colour differ widely, so swapped channels would fail the
    // comparison at the end.
    std::string input = picture(format, 40, 30, "#2050e0");
    Result<Image> image = decodeImage(input);
    ASSERT_TRUE(image) << format << ": " << image.error().message;
    EXPECT_EQ(image->size(), (ImageSize{40, 30})) << format;

    Result<std::string> jpeg = image->encodeJpeg(85);
    ASSERT_TRUE(jpeg) << format << ": " << jpeg.error().message;
    EXPECT_EQ(sniffImageFormat(*jpeg), ImageFormat::kJpeg) << format;
    Magick::Image out = readBack(*jpeg);
    EXPECT_EQ(out.magick(), "JPEG") << format;
    EXPECT_EQ(out.columns(), 40u) << format;
    EXPECT_EQ(out.rows(), 30u) << format;
    EXPECT_TRUE(near(rgbAt(out, 20, 15), {0x20, 0x50, 0xe0})) << format;
  }
}

TEST(ImageDecodeTest, QualityChangesTheEncodingAndOutOfRangeQualityIsRefused) {
  // Noise keeps the encoder from making every quality the same size.
  initializeImageLibrary();
  Magick::Image noisy(Magick::Geometry(64, 64), Magick::Color("gray"));
  noisy.addNoise(Magick::GaussianNoise);
  // PNG is lossless, so the noise reaches the decoder intact.
  noisy.magick("PNG");
  Magick::Blob blob;
  noisy.write(&blob);
  Result<Image> image =
      decodeImage(std::string(static_cast<const char*>(blob.data()), blob.length()));
  ASSERT_TRUE(image);
  Result<std::string> high = image->encodeJpeg(95);
  Result<std::string> low = image->encodeJpeg(10);
  ASSERT_TRUE(high && low);
  EXPECT_GT(high->size(), low->size());
  // Values just outside the percentage scale must fail, not be moved to the nearest valid one.
  EXPECT_FALSE(image->encodeJpeg(0));
  EXPECT_FALSE(image->encodeJpeg(101));
}

TEST(ImageDecodeTest, ResizeGivesExactlyTheAskedSize) {
  Result<Image> image = decodeImage(picture("PNG", 2400, 1000));
  ASSERT_TRUE(image);
  ImageSize target = fitToWidth(image->size(), 1200);
  ASSERT_TRUE(image->resize(target));
  EXPECT_EQ(image->size(), (ImageSize{1200, 500}));
  Result<std::string> jpeg = image->encodeJpeg(85);
  ASSERT_TRUE(jpeg);
  Magick::Image out = readBack(*jpeg);
  EXPECT_EQ(out.columns(), 1200u);
  EXPECT_EQ(out.rows(), 500u);
  EXPECT_TRUE(near(rgbAt(out, 600, 250), {255, 0, 0}));

  // Scaling one row by 1200/1201 must still leave one row, and resize has to accept such a thin
  // picture.
  Result<Image> thin = decodeImage(picture("PNG", 1201, 1));
  ASSERT_TRUE(thin);
  ASSERT_TRUE(thin->resize(fitToWidth(thin->size(), 1200)));
  EXPECT_EQ(thin->size(), (ImageSize{1200, 1}));
  // A zero side is an error, even though the other side is usable.
  EXPECT_FALSE(thin->resize({0, 5}));
}

TEST(ImageDecodeTest, TransparentPixelsBecomeWhite) {
  // JPEG has no transparency. Without a white background, the colour stored beneath the
  // transparent pixels would show, and ImageMagick's "transparent" is black underneath.
  std::string png = picture("PNG", 10, 10, "transparent");
  Result<Image> image = decodeImage(png);
  ASSERT_TRUE(image);
  Result<std::string> jpeg = image->encodeJpeg(85);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(near(rgbAt(readBack(*jpeg), 5, 5), {255, 255, 255}));
}

TEST(ImageDecodeTest, AnAnimatedGifGivesItsFirstFrame) {
  initializeImageLibrary();
  std::vector<Magick::Image> frames = {
      Magick::Image(Magick::Geometry(8, 8), Magick::Color("blue")),
      Magick::Image(Magick::Geometry(8, 8), Magick::Color("yellow"))};
  for (Magick::Image& f : frames) f.magick("GIF");
  Magick::Blob blob;
  // The final true joins both frames into one file. Blue and yellow are opposites, so taking the
  // wrong frame or blending the two would fail the colour check.
  Magick::writeImages(frames.begin(), frames.end(), &blob, true);
  Result<Image> image =
      decodeImage(std::string(static_cast<const char*>(blob.data()), blob.length()));
  ASSERT_TRUE(image) << image.error().message;
  Result<std::string> jpeg = image->encodeJpeg(85);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(near(rgbAt(readBack(*jpeg), 4, 4), {0, 0, 255}));
}

TEST(ImageDecodeTest, NonPicturesAndBrokenPicturesAreRefused) {
  const std::string png = picture("PNG", 20, 20);
  const std::string jpeg = picture("JPEG", 20, 20);
  struct Case {
    std::string name, data;
  };
  // Several rows begin like a real picture, so matching leading bytes are not enough and decoding
  // itself must fail. Twenty bytes of PNG are the 8-byte signature, the chunk's length and type,
  // and the width, with the height missing. The last row puts a PNG signature in place of the
  // JPEG's first two bytes.
  const Case cases[] = {
      {"text", "just some text\n"},
      {"empty", ""},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"},
      {"png signature only", png.substr(0, 8)},
      {"png cut in its header", png.substr(0, 20)},
      {"jpeg markers only", jpeg.substr(0, 4)},
      {"gif signature and junk", "GIF89a\x01\x02"s},
      {"png signature on a jpeg body", png.substr(0, 8) + jpeg.substr(2)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeImage(c.data)) << c.name;
}

TEST(ImageDecodeTest, APictureAnnouncingTooManyPixelsIsRefusedWithoutDecodingIt) {
  // 9000 x 9000 is above the cap; its pixels would take well over half a gigabyte.
  const std::string bomb = hugeMonochromePng(9000);
  // Confirms that the file itself is small, so the refusal has to come from the announced
  // dimensions and not from the number of bytes.
  ASSERT_LT(bomb.size(), 200u * 1024);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(decodeImage(bomb));
  // Elapsed time is indirect evidence that the pixels were not decoded; the limit is generous so
  // that slow machines pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The same construction at a modest size is an ordinary picture.
  Result<Image> small = decodeImage(hugeMonochromePng(300));
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->size(), (ImageSize{300, 300}));
}

}  // namespace
}  // namespace zentrik::platform
