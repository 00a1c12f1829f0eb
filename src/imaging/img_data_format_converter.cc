/*
 * Converts an image in up to three stages: decoding, optional repacking into tight RGBA rows, and
 * encoding. A table of decoder and encoder pairs, indexed by the format's value, gives the codecs
 * one common signature. A JPEG bound for WebP may skip the RGBA stages and hand its planes
 * straight to the encoder. The overloads that take ownership of the input report the picture's
 * size and free the bytes between decoding and encoding. The size check at the end is also what
 * the GIF decoder applies before it allocates.
 */
#include "imaging/img_data_format_converter.h"

#include <algorithm>
#include <new>
#include <string>

#include "imaging/codecs.h"
#include "imaging/color_profile.h"
#include "imaging/img_format.h"
#include "platform/cpu_count.h"

namespace tovrin {
namespace {

using ImgFormat = ImgDataFormatConverter::ImgFormat;

RgbaImage decodeWebp(std::span<const std::uint8_t> data, const WebpCodec& webp) {
  return webp.decode(data);
}
RgbaImage decodeJpeg(std::span<const std::uint8_t> data, const WebpCodec&) {
  // Qualified because the adapter of the same name in the inner namespace hides the codec's
  // function from plain lookup.
  return tovrin::decodeJpeg(data);
}
RgbaImage decodePng(std::span<const std::uint8_t> data, const WebpCodec&) {
  return tovrin::decodePng(data);
}
RgbaImage decodeGif(std::span<const std::uint8_t> data, const WebpCodec&) {
  return tovrin::decodeGif(data);
}

Bytes encodeWebp(RgbaImage image, const EncodeSettings& settings) {
  return settings.webp.encode(std::move(image), settings.spareCores);
}
Bytes encodeJpeg(RgbaImage image, const EncodeSettings& settings) {
  return tovrin::encodeJpeg(image, settings.jpegQuality);
}
Bytes encodePng(RgbaImage image, const EncodeSettings&) { return tovrin::encodePng(image); }
Bytes encodeGif(RgbaImage image, const EncodeSettings&) {
  // Changes the pixels in place, which is possible because the adapter has its own image by value.
  convertToSrgb(image);
  return tovrin::encodeGif(image);
}

// In the order of ImageFormat.
constexpr Codec kCodecs[] = {
    {decodeWebp, encodeWebp},
    {decodeJpeg, encodeJpeg},
    {decodePng, encodePng},
    {decodeGif, encodeGif},
};
// codecOf indexes the table by enum value, so a format inserted before gif would shift the pairs.
// One added after gif needs its own entry in the table.
static_assert(static_cast<int>(ImageFormat::gif) == 3);

}  // namespace

// Inside the parentheses these names are the parameters, not the fields they share a name with.
ImgDataFormatConverter::ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality,
                                               bool normalize_isOn, unsigned convertThreadQty)
    : normalize_isOn(normalize_isOn),
      jpegEncodeQuality(jpegEncodeQuality),
      webpEncoderQuality(webpEncodeQuality),
      convertThreadQty(convertThreadQty == 0 ? onlineCpuQty() : convertThreadQty),
      webp_(std::make_unique<const WebpCodec>(webpEncodeQuality)) {}

// Defined here because unique_ptr needs the complete WebpCodec to delete it, and the header only
// declares that class.
ImgDataFormatConverter::~ImgDataFormatConverter() = default;

std::optional<ImgFormat> ImgDataFormatConverter::extToImgFormat(std::string_view ext) {
  return imageFormatOfExtension(ext);
}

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
  // JPEG, PNG and GIF share one decoder that goes by the bytes alone.
  const ImgFormat format = input == ImgFormat::webp ? input : formatOfBytes(data).value_or(input);
  // PNG bytes labelled jpeg go to the PNG decoder, and WebP bytes labelled jpeg to libwebp. Bytes
  // labelled webp go to libwebp whatever they are.
  return codecOf(format).decode(data, *webp_);
}

std::optional<Yuv420Image> ImgDataFormatConverter::decodeToWebpPlanes(
    std::span<const std::uint8_t> data, ImgFormat input, ImgFormat target) const {
  // The webp label is excluded although the bytes may be a JPEG, so that such input meets libwebp
  // in decodeByFormat as it does for other targets.
  if (target != ImgFormat::webp || input == ImgFormat::webp || !webp_->takesYuv420() ||
      formatOfBytes(data) != ImgFormat::jpeg)
    return std::nullopt;
  // An empty result is no failure: the caller then decodes the same bytes to RGBA.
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
  // The {} is an empty callback, which the overload below tests before calling.
  return convertWithStripMetadata(std::move(data), input, target, {}, spareCores);
}

Bytes ImgDataFormatConverter::convertWithStripMetadata(
    Bytes&& data, ImgFormat input, ImgFormat target,
    const std::function<void(int, int)>& decoded, bool spareCores) const {
  if (std::optional<Yuv420Image> planes = decodeToWebpPlanes(data, input, target)) {
    // An exception from the callback ends the conversion before any encoding; the fuzz targets use
    // this to skip huge pictures.
    if (decoded) decoded(planes->width, planes->height);
    // Swapping with an empty buffer releases the memory, which clear() would keep.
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
    // With normalisation off, the encoder gets the stride the decoder chose.
    std::optional<RgbaImage> normalized = normalizeToPackedRgba(std::move(image));
    if (!normalized) throw Error(ErrorCase::normalizeFailure);
    image = std::move(*normalized);
  }
  return codecOf(target).encode(std::move(image), {jpegEncodeQuality, *webp_, spareCores});
}

const Codec& codecOf(ImageFormat format) { return kCodecs[static_cast<int>(format)]; }

bool imageSizeAcceptable(std::int64_t width, std::int64_t height) {
  using C = ImgDataFormatConverter;
  // The limits are inclusive: 16384x6103 (99,991,552 pixels) passes, 16384x6104 (100,007,936) does
  // not. Testing the sides first keeps the product at 2^28 or less.
  return width > 0 && height > 0 && width <= C::kMaxSide && height <= C::kMaxSide &&
         width * height <= C::kMaxPixels;
}

std::optional<RgbaImage> normalizeToPackedRgba(RgbaImage image) {
  if (!imageSizeAcceptable(image.width, image.height)) return std::nullopt;
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  // The last row needs no padding: 2x2 with a stride of 12 needs 12 * 1 + 8 = 20 bytes. The size
  // check above ensures that height - 1 is not negative.
  if (image.stride < rowBytes || image.pixels.size() < image.stride * (image.height - 1) + rowBytes)
    return std::nullopt;
  if (image.stride == rowBytes) {
    // The rows are tight already, so only surplus bytes at the end are cut off and no second
    // buffer is needed.
    image.pixels.resize(rowBytes * image.height);
    return image;
  }
  // Only the profile is moved; the pixels stay in image for the row copy below.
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
