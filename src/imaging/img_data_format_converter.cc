#include "imaging/img_data_format_converter.h"

#include <algorithm>
#include <new>
#include <string>

#include "imaging/codecs.h"
#include "imaging/color_profile.h"
#include "imaging/img_format.h"
#include "threads/ordered_pool.h"

namespace tovrin {
namespace {

using CodecError = ImgDataFormatConverter::CodecError;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

// The encoder for the formats other than WebP. GIF cannot carry a profile
// that every reader would apply, so its pixels are brought into sRGB.
Bytes encodeJpegPngOrGif(RgbaImage& image, ImgFormat target, float jpegEncodeQuality) {
  switch (target) {
    case ImgFormat::jpeg:
      return encodeJpeg(image, jpegEncodeQuality);
    case ImgFormat::png:
      return encodePng(image);
    case ImgFormat::gif:
      convertToSrgb(image);
      return encodeGif(image);
    case ImgFormat::webp:
      break;
  }
  throw CodecError(CodecError::Case::webpAskedOfOtherEncoder);
}

}  // namespace

ImgDataFormatConverter::ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality,
                                               bool normalize_isOn, unsigned convertThreadQty)
    : normalize_isOn(normalize_isOn),
      jpegEncodeQuality(jpegEncodeQuality),
      webpEncoderQuality(webpEncodeQuality),
      convertThreadQty(convertThreadQty == 0 ? onlineCpuQty() : convertThreadQty),
      webp_(std::make_unique<const WebpCodec>(webpEncodeQuality)) {}

ImgDataFormatConverter::~ImgDataFormatConverter() = default;

RgbaImage ImgDataFormatConverter::decode(std::span<const std::uint8_t> data,
                                         ImgFormat input) const {
  RgbaImage image = decodeByFormat(data, input);
  // A profile that cannot be applied is dropped, as malformed EXIF is ignored.
  if (!image.iccProfile.empty() && !rgbProfileUsable(image.iccProfile))
    Bytes().swap(image.iccProfile);
  return image;
}

RgbaImage ImgDataFormatConverter::decodeByFormat(std::span<const std::uint8_t> data,
                                                 ImgFormat input) const {
  if (input == ImgFormat::webp) return webp_->decode(data);
  // JPEG, PNG and GIF share one decoder that goes by the bytes alone.
  switch (formatOfBytes(data).value_or(input)) {
    case ImgFormat::webp:
      return webp_->decode(data);
    case ImgFormat::jpeg:
      return decodeJpeg(data);
    case ImgFormat::png:
      return decodePng(data);
    case ImgFormat::gif:
      return decodeGif(data);
  }
  throw CodecError(CodecError::Case::notDecodable);
}

std::optional<Yuv420Image> ImgDataFormatConverter::decodeToWebpPlanes(
    std::span<const std::uint8_t> data, ImgFormat input, ImgFormat target) const {
  if (target != ImgFormat::webp || input == ImgFormat::webp || !webp_->takesYuv420() ||
      formatOfBytes(data) != ImgFormat::jpeg)
    return std::nullopt;
  std::optional<Yuv420Image> image = decodeJpegToYuv420(data);
  if (image && !image->iccProfile.empty() && !rgbProfileUsable(image->iccProfile))
    Bytes().swap(image->iccProfile);  // as decode() drops it
  return image;
}

Bytes ImgDataFormatConverter::convertWithStripMetadata(std::span<const std::uint8_t> data,
                                                       ImgFormat input, ImgFormat target,
                                                       bool spareCores) const {
  if (std::optional<Yuv420Image> planes = decodeToWebpPlanes(data, input, target))
    return webp_->encode(*planes, spareCores);
  return encode(decode(data, input), target, spareCores);
}

Bytes ImgDataFormatConverter::convertWithStripMetadata(Bytes&& data, ImgFormat input,
                                                       ImgFormat target, bool spareCores) const {
  return convertWithStripMetadata(std::move(data), input, target, {}, spareCores);
}

Bytes ImgDataFormatConverter::convertWithStripMetadata(
    Bytes&& data, ImgFormat input, ImgFormat target,
    const std::function<void(int, int)>& decoded, bool spareCores) const {
  if (std::optional<Yuv420Image> planes = decodeToWebpPlanes(data, input, target)) {
    if (decoded) decoded(planes->width, planes->height);
    Bytes().swap(data);
    return webp_->encode(*planes, spareCores);
  }
  RgbaImage image = decode(data, input);
  if (decoded) decoded(image.width, image.height);
  Bytes().swap(data);  // the encoder's buffers need not share memory with the input
  return encode(std::move(image), target, spareCores);
}

Bytes ImgDataFormatConverter::encode(RgbaImage image, ImgFormat target, bool spareCores) const {
  if (normalize_isOn) {
    std::optional<RgbaImage> normalized = normalizeToPackedRgba(std::move(image));
    if (!normalized) throw CodecError(CodecError::Case::normalizeFailure);
    image = std::move(*normalized);
  }
  if (target == ImgFormat::webp) return webp_->encode(std::move(image), spareCores);
  return encodeJpegPngOrGif(image, target, jpegEncodeQuality);
}

bool imageSizeAcceptable(std::int64_t width, std::int64_t height) {
  using C = ImgDataFormatConverter;
  return width > 0 && height > 0 && width <= C::kMaxSide && height <= C::kMaxSide &&
         width * height <= C::kMaxPixels;
}

std::optional<RgbaImage> normalizeToPackedRgba(RgbaImage image) {
  if (!imageSizeAcceptable(image.width, image.height)) return std::nullopt;
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  if (image.stride < rowBytes || image.pixels.size() < image.stride * (image.height - 1) + rowBytes)
    return std::nullopt;
  if (image.stride == rowBytes) {
    image.pixels.resize(rowBytes * image.height);
    return image;
  }
  RgbaImage out{image.width, image.height, rowBytes, {}, std::move(image.iccProfile), image.opaque};
  try {
    out.pixels.resize(rowBytes * image.height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  for (int y = 0; y < image.height; ++y) std::copy_n(image.row(y), rowBytes, out.row(y));
  return out;
}

}  // namespace tovrin
