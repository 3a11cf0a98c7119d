#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::platform {

// The raster formats uploads may use. The decoder behind this module reads far more (PostScript,
// SVG, MVG scripts and others that touch files or run delegates), so a format is admitted only
// by its leading bytes, and that format alone is asked to decode it.
enum class ImageFormat { kJpeg, kPng, kGif, kBmp, kTiff };

// The format announced by the first bytes of `data`, or nullopt for anything else.
std::optional<ImageFormat> sniffImageFormat(std::string_view data);

// The size a picture is scaled to so that it is at most `max_width` wide: unchanged when it is
// not wider, else exactly `max_width` wide with the height in proportion (rounded half up, at
// least 1).
struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};
ImageSize fitToWidth(ImageSize size, uint32_t max_width);

// One decoded picture: the first frame of the input, orientation metadata not applied.
class Image {
 public:
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  ~Image();

  ImageSize size() const;

  // Resamples to exactly `size` with a Lanczos filter (support 3).
  Status resize(ImageSize size);

  // The picture as a baseline JPEG of that quality (1..100); transparent parts are laid on
  // white, since JPEG has no alpha.
  Result<std::string> encodeJpeg(int quality) const;

 private:
  struct Impl;
  explicit Image(std::unique_ptr<Impl> impl);
  friend Result<Image> decodeImage(std::string_view data);
  std::unique_ptr<Impl> impl_;
};

// Sets the image library up (once per process; later calls do nothing): no signal handlers of its
// own, one worker thread per picture, the pixel cap below. decodeImage calls it itself.
void initializeImageLibrary();

// Decodes a JPEG, PNG, GIF, BMP or TIFF picture (see sniffImageFormat). Pictures of more than
// kMaxImagePixels pixels are refused before their pixels are allocated: a small compressed file
// can announce a size whose pixels would not fit in memory.
inline constexpr int64_t kMaxImagePixels = 64LL * 1024 * 1024;
Result<Image> decodeImage(std::string_view data);

}  // namespace zentrik::platform
