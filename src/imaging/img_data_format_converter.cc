#include "imaging/img_data_format_converter.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "imaging/codecs.h"
#include "imaging/color_profile.h"
#include "platform/ordered_pool.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using CodecError = ImgDataFormatConverter::CodecError;
using WebpError = ImgDataFormatConverter::WebpError;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

// The names the log has always shown for these cases.
const char* recordedName(CodecError::Case kind) {
  switch (kind) {
    case CodecError::Case::notDecodable:
      return "CGImageSourceCreateWithDataFailure";
    case CodecError::Case::noFirstImage:
      return "CGImageSourceCreateImageAtIndexFailure";
    case CodecError::Case::webpAskedOfOtherEncoder:
      return "imgConvertToData_usingAppleApi_notSupportWebp";
    case CodecError::Case::encoderSetupFailure:
      return "CGImageDestinationCreateWithDataFailure";
    case CodecError::Case::encodeFailure:
      return "CGImageDestinationFinalizeFailure";
    case CodecError::Case::normalizeFailure:
      return "webpEncode_cgImageNormalizeFailure";
  }
  return "unknown";
}

const char* caseName(WebpError::Case kind) {
  switch (kind) {
    case WebpError::Case::getFeaturesFailure:
      return "getFeaturesFailure";
    case WebpError::Case::sizeOverLimit:
      return "sizeOverLimit";
    case WebpError::Case::decodeFailure:
      return "decodeFailure";
    case WebpError::Case::decodedImageFailure:
      return "decodedImageFailure";
    case WebpError::Case::encodeImageNoData:
      return "encodeImageNoData";
    case WebpError::Case::validateConfigFailure:
      return "validateConfigFailure";
    case WebpError::Case::pictureSetupFailure:
      return "pictureSetupFailure";
    case WebpError::Case::encodeFailure:
      return "encodeFailure";
    case WebpError::Case::iccProfileMuxFailure:
      return "iccProfileMuxFailure";
  }
  return "unknown";
}

// libwebp's own names for its status and error codes.
std::string webpCodeName(WebpError::Case kind, int code) {
  static constexpr const char* kStatus[] = {"VP8_STATUS_OK",
                                            "VP8_STATUS_OUT_OF_MEMORY",
                                            "VP8_STATUS_INVALID_PARAM",
                                            "VP8_STATUS_BITSTREAM_ERROR",
                                            "VP8_STATUS_UNSUPPORTED_FEATURE",
                                            "VP8_STATUS_SUSPENDED",
                                            "VP8_STATUS_USER_ABORT",
                                            "VP8_STATUS_NOT_ENOUGH_DATA"};
  static constexpr const char* kEncoding[] = {"VP8_ENC_OK",
                                              "VP8_ENC_ERROR_OUT_OF_MEMORY",
                                              "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY",
                                              "VP8_ENC_ERROR_NULL_PARAMETER",
                                              "VP8_ENC_ERROR_INVALID_CONFIGURATION",
                                              "VP8_ENC_ERROR_BAD_DIMENSION",
                                              "VP8_ENC_ERROR_PARTITION0_OVERFLOW",
                                              "VP8_ENC_ERROR_PARTITION_OVERFLOW",
                                              "VP8_ENC_ERROR_BAD_WRITE",
                                              "VP8_ENC_ERROR_FILE_TOO_BIG",
                                              "VP8_ENC_ERROR_USER_ABORT"};
  const bool encoding = kind == WebpError::Case::encodeFailure;
  const int count = encoding ? std::size(kEncoding) : std::size(kStatus);
  if (code < 0 || code >= count) return "code " + std::to_string(code);
  return encoding ? kEncoding[code] : kStatus[code];
}

std::string describe(WebpError::Case kind, int code) {
  std::string text = std::string("WebpError.") + caseName(kind);
  if (code != 0) text += " " + webpCodeName(kind, code);
  return text;
}

// The format the bytes announce by their signature, whatever the file's
// extension said: image hosts often serve PNG, GIF or WebP under a .jpg name.
std::optional<ImgFormat> formatOfBytes(std::span<const std::uint8_t> data) {
  const auto startsWith = [&](std::string_view magic, size_t at = 0) {
    return data.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), data.begin() + at,
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (startsWith("\xFF\xD8\xFF")) return ImgFormat::jpeg;
  if (startsWith("\x89PNG\r\n\x1A\n")) return ImgFormat::png;
  if (startsWith("GIF87a") || startsWith("GIF89a")) return ImgFormat::gif;
  if (startsWith("RIFF") && startsWith("WEBP", 8)) return ImgFormat::webp;
  return std::nullopt;
}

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

ImgDataFormatConverter::CodecError::CodecError(Case kind)
    : Error(std::string("ImgDataFormatConverter.MyError.") + recordedName(kind)), kind(kind) {}

ImgDataFormatConverter::WebpError::WebpError(Case kind, int code)
    : Error(describe(kind, code)), kind(kind), code(code) {}

ImgDataFormatConverter::ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality,
                                               bool normalize_isOn, unsigned convertThreadQty)
    : normalize_isOn(normalize_isOn),
      jpegEncodeQuality(jpegEncodeQuality),
      webpEncoderQuality(webpEncodeQuality),
      convertThreadQty(convertThreadQty == 0 ? onlineCpuQty() : convertThreadQty),
      webp_(std::make_unique<const WebpCodec>(webpEncodeQuality)) {}

ImgDataFormatConverter::~ImgDataFormatConverter() = default;

std::optional<ImgFormat> ImgDataFormatConverter::extToImgFormat(std::string_view ext) {
  const std::string lower = toLowerUnicode(ext);
  if (lower == "webp") return ImgFormat::webp;
  if (lower == "jpeg" || lower == "jpe" || lower == "jif" || lower == "jpg") return ImgFormat::jpeg;
  if (lower == "png") return ImgFormat::png;
  if (lower == "gif") return ImgFormat::gif;
  return std::nullopt;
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

Bytes ImgDataFormatConverter::convertWithStripMetadata(std::span<const std::uint8_t> data,
                                                       ImgFormat input, ImgFormat target) const {
  return encode(decode(data, input), target);
}

Bytes ImgDataFormatConverter::convertWithStripMetadata(Bytes&& data, ImgFormat input,
                                                       ImgFormat target) const {
  return convertWithStripMetadata(std::move(data), input, target, {});
}

Bytes ImgDataFormatConverter::convertWithStripMetadata(
    Bytes&& data, ImgFormat input, ImgFormat target,
    const std::function<void(int, int)>& decoded) const {
  RgbaImage image = decode(data, input);
  if (decoded) decoded(image.width, image.height);
  Bytes().swap(data);  // the encoder's buffers need not share memory with the input
  return encode(std::move(image), target);
}

Bytes ImgDataFormatConverter::encode(RgbaImage image, ImgFormat target) const {
  if (normalize_isOn) {
    std::optional<RgbaImage> normalized = normalizeToPackedRgba(std::move(image));
    if (!normalized) throw CodecError(CodecError::Case::normalizeFailure);
    image = std::move(*normalized);
  }
  if (target == ImgFormat::webp) return webp_->encode(std::move(image));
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
