// WebP through libwebp's still-image decoder and encoder.
#include <webp/decode.h>
#include <webp/encode.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <new>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

using WebpError = ImgDataFormatConverter::WebpError;

struct DecBufferFree {
  WebPDecBuffer* buffer;
  ~DecBufferFree() { WebPFreeDecBuffer(buffer); }
};

struct PictureFree {
  WebPPicture* picture;
  ~PictureFree() { WebPPictureFree(picture); }
};

struct MemoryWriterClear {
  WebPMemoryWriter* writer;
  ~MemoryWriterClear() { WebPMemoryWriterClear(writer); }
};

bool anyTransparent(const RgbaImage& image) {
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    for (int x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] != 0xff) return true;
    }
  }
  return false;
}

std::uintptr_t pageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// Hands the whole pages from `from` (a page boundary) up to `to` back to
// the system, which gives zeroed pages if they are touched again; returns
// the boundary it stopped at.
std::uintptr_t releasePages(std::uintptr_t from, const std::uint8_t* to) {
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) / pageSize() * pageSize();
  if (end <= from) return from;
  madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
  return end;
}

// Fills the picture's YUV (and alpha) planes from the image a band of rows
// at a time, giving back each band's RGBA memory once it is converted, so
// the image and its planes are never both held whole (for 8000 x 8000,
// 256 MB and 96 MB). Chroma comes from pairs of rows and a band of opaque
// pixels converts as in an image with alpha, so with an even band height
// the planes are byte for byte those of one import of the whole image.
bool importRgbaInBands(WebPPicture& picture, RgbaImage& image) {
  constexpr int kBandRows = 64;
  const bool hasAlpha = anyTransparent(image);
  picture.colorspace = hasAlpha ? WEBP_YUV420A : WEBP_YUV420;
  if (!WebPPictureAlloc(&picture)) return false;
  const int width = image.width;
  const int uvWidth = (width + 1) / 2;
  std::uintptr_t released =
      (reinterpret_cast<std::uintptr_t>(image.pixels.data()) + pageSize() - 1) / pageSize() *
      pageSize();
  for (int y = 0; y < image.height; y += kBandRows) {
    const int rows = std::min(kBandRows, image.height - y);
    WebPPicture band;
    if (!WebPPictureInit(&band)) return false;
    PictureFree freeBand{&band};
    band.use_argb = 0;
    band.width = width;
    band.height = rows;
    if (!WebPPictureImportRGBA(&band, image.row(y), static_cast<int>(image.stride))) {
      picture.error_code = band.error_code;
      return false;
    }
    for (int r = 0; r < rows; ++r) {
      std::memcpy(picture.y + (y + r) * picture.y_stride, band.y + r * band.y_stride, width);
      std::uint8_t* alpha = hasAlpha ? picture.a + (y + r) * picture.a_stride : nullptr;
      if (alpha && band.a) std::memcpy(alpha, band.a + r * band.a_stride, width);
      if (alpha && !band.a) std::memset(alpha, 0xff, width);
    }
    for (int r = 0; r < (rows + 1) / 2; ++r) {
      const int uvRow = y / 2 + r;
      std::memcpy(picture.u + uvRow * picture.uv_stride, band.u + r * band.uv_stride, uvWidth);
      std::memcpy(picture.v + uvRow * picture.uv_stride, band.v + r * band.uv_stride, uvWidth);
    }
    released = releasePages(released, image.row(y + rows - 1) + image.stride);
  }
  return true;
}

}  // namespace

struct WebpCodec::Settings {
  WebPDecoderOptions webpDecoderOptions;
  WebPPreset webpEncoderConfigPreset = WEBP_PRESET_PICTURE;
  float webpEncoderQuality;
  WebPConfig webpEncoderConfig;
};

WebpCodec::WebpCodec(float quality) : settings_(std::make_unique<Settings>()) {
  WebPDecoderConfig decoderConfig;
  WebPInitDecoderConfig(&decoderConfig);
  settings_->webpDecoderOptions = decoderConfig.options;
  settings_->webpEncoderQuality = quality;
  // A quality out of range leaves the configuration invalid; the encoder's
  // WebPValidateConfig reports it for every image.
  WebPConfigPreset(&settings_->webpEncoderConfig, settings_->webpEncoderConfigPreset, quality);
}

WebpCodec::~WebpCodec() = default;

RgbaImage WebpCodec::decode(std::span<const std::uint8_t> data) const {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) throw WebpError(WebpError::Case::getFeaturesFailure, status);
  if (!imageSizeAcceptable(features.width, features.height))
    throw WebpError(WebpError::Case::sizeOverLimit, 0);

  // libwebp decodes straight into the image's own buffer.
  RgbaImage image{features.width, features.height, static_cast<size_t>(features.width) * 4, {}};
  try {
    image.pixels.resize(image.stride * image.height);
  } catch (const std::bad_alloc&) {
    throw WebpError(WebpError::Case::decodedImageFailure, VP8_STATUS_OUT_OF_MEMORY);
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    throw WebpError(WebpError::Case::decodeFailure, VP8_STATUS_INVALID_PARAM);
  config.options = settings_->webpDecoderOptions;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA = {image.pixels.data(), static_cast<int>(image.stride), image.pixels.size()};
  DecBufferFree freeOutput{&config.output};
  status = WebPDecode(data.data(), data.size(), &config);
  if (status != VP8_STATUS_OK) throw WebpError(WebpError::Case::decodeFailure, status);
  if (config.output.width != image.width || config.output.height != image.height)
    throw WebpError(WebpError::Case::decodedImageFailure, 0);
  return image;
}

Bytes WebpCodec::encode(RgbaImage image) const {
  if (image.pixels.empty() || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * image.height)
    throw WebpError(WebpError::Case::encodeImageNoData, 0);
  const WebPConfig& config = settings_->webpEncoderConfig;
  if (!WebPValidateConfig(&config))
    throw WebpError(WebpError::Case::validateConfigFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);

  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    throw WebpError(WebpError::Case::pictureSetupFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  PictureFree freePicture{&picture};
  picture.use_argb = config.lossless != 0;
  picture.width = image.width;
  picture.height = image.height;
  const bool imported =
      picture.use_argb
          ? WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.stride))
          : importRgbaInBands(picture, image);
  if (!imported) throw WebpError(WebpError::Case::pictureSetupFailure, picture.error_code);
  Bytes().swap(image.pixels);  // the picture holds its own YUV planes now

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  MemoryWriterClear clearWriter{&writer};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture))
    throw WebpError(WebpError::Case::encodeFailure, picture.error_code);
  return Bytes(writer.mem, writer.mem + writer.size);
}

std::string libwebpVersion() {
  const int version = WebPGetDecoderVersion();  // 0xMMmmpp
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
         std::to_string(version & 0xff);
}

}  // namespace tovrin
