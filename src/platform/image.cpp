#include "platform/image.h"

#include <Magick++.h>

#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

namespace zentrik::platform {
namespace {

// OpenMP would otherwise start a thread per core for every picture, and uploads run
// concurrently on the worker pool already.
constexpr int64_t kImageThreads = 1;

}  // namespace

void initializeImageLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The server keeps its own signal handling; the library's handlers would replace it.
    MagickLib::ExceptionInfo exception;
    MagickLib::GetExceptionInfo(&exception);
    MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception);
    MagickLib::DestroyExceptionInfo(&exception);
    MagickLib::SetMagickResourceLimit(MagickLib::ThreadsResource, kImageThreads);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kMaxImagePixels);
  });
}

namespace {

const char* magickName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kGif:
      return "GIF";
    case ImageFormat::kBmp:
      return "BMP";
    case ImageFormat::kTiff:
      return "TIFF";
  }
  return "";
}

bool startsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<ImageFormat> sniffImageFormat(std::string_view data) {
  using namespace std::string_view_literals;
  if (startsWith(data, "\xff\xd8\xff"sv)) return ImageFormat::kJpeg;
  if (startsWith(data, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::kPng;
  if (startsWith(data, "GIF87a"sv) || startsWith(data, "GIF89a"sv)) return ImageFormat::kGif;
  // "BM", the file size, then four reserved bytes that are always zero.
  if (data.size() >= 10 && startsWith(data, "BM"sv) && data.substr(6, 4) == "\0\0\0\0"sv) {
    return ImageFormat::kBmp;
  }
  if (startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv)) return ImageFormat::kTiff;
  return std::nullopt;
}

ImageSize fitToWidth(ImageSize size, uint32_t max_width) {
  if (size.width <= max_width || size.width == 0) return size;
  double height = std::floor(static_cast<double>(size.height) * max_width / size.width + 0.5);
  return {max_width, height < 1 ? 1u : static_cast<uint32_t>(height)};
}

struct Image::Impl {
  Magick::Image image;
};

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

ImageSize Image::size() const { return {impl_->image.columns(), impl_->image.rows()}; }

Status Image::resize(ImageSize size) {
  if (size.width == 0 || size.height == 0) return errorf("image: empty target size");
  try {
    Magick::Geometry geometry(size.width, size.height);
    geometry.aspect(true);  // exactly this size, not "fit inside"
    impl_->image.filterType(Magick::LanczosFilter);
    impl_->image.resize(geometry);
  } catch (const Magick::Warning&) {
    // The picture was resized; a warning says nothing about its pixels.
  } catch (const std::exception& e) {
    return errorf("image: resize: {}", e.what());
  }
  if (impl_->image.columns() != size.width || impl_->image.rows() != size.height) {
    return errorf("image: resize gave {}x{}", impl_->image.columns(), impl_->image.rows());
  }
  return {};
}

Result<std::string> Image::encodeJpeg(int quality) const {
  if (quality < 1 || quality > 100) return errorf("image: JPEG quality {} out of range", quality);
  try {
    Magick::Image out = impl_->image;  // shares pixels until written to
    if (out.matte()) {
      Magick::Image background(Magick::Geometry(out.columns(), out.rows()), Magick::Color("white"));
      background.composite(out, 0, 0, Magick::OverCompositeOp);
      out = background;
    }
    out.matte(false);
    if (out.colorSpace() != Magick::RGBColorspace) out.colorSpace(Magick::RGBColorspace);
    out.depth(8);
    out.magick("JPEG");
    out.quality(static_cast<unsigned int>(quality));
    Magick::Blob blob;
    out.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
  } catch (const std::exception& e) {
    return errorf("image: encode: {}", e.what());
  }
}

Result<Image> decodeImage(std::string_view data) {
  std::optional<ImageFormat> format = sniffImageFormat(data);
  if (!format) return errorf("image: unknown format");
  initializeImageLibrary();
  auto impl = std::make_unique<Image::Impl>();
  try {
    // Naming the format makes the library use that decoder and no other.
    impl->image.magick(magickName(*format));
    impl->image.subImage(0);
    impl->image.subRange(1);
    impl->image.read(Magick::Blob(data.data(), data.size()));
  } catch (const Magick::Warning&) {
    // Some readers warn about harmless oddities (extra bytes after the data) and still give the
    // whole picture; a picture that did not come out is refused below.
  } catch (const std::exception& e) {
    return errorf("image: decode: {}", e.what());
  }
  if (!impl->image.isValid() || impl->image.columns() == 0 || impl->image.rows() == 0) {
    return errorf("image: decode: no picture");
  }
  return Image(std::move(impl));
}

}  // namespace zentrik::platform
