#include "imaging/img_data_format_converter.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "imaging/codecs.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using MyError = ImgDataFormatConverter::MyError;
using WebpError = ImgDataFormatConverter::WebpError;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

const char* caseName(MyError::Case kind) {
  switch (kind) {
    case MyError::Case::CGImageSourceCreateWithDataFailure:
      return "CGImageSourceCreateWithDataFailure";
    case MyError::Case::CGImageSourceCreateImageAtIndexFailure:
      return "CGImageSourceCreateImageAtIndexFailure";
    case MyError::Case::imgConvertToData_usingAppleApi_notSupportWebp:
      return "imgConvertToData_usingAppleApi_notSupportWebp";
    case MyError::Case::CGImageDestinationCreateWithDataFailure:
      return "CGImageDestinationCreateWithDataFailure";
    case MyError::Case::CGImageDestinationFinalizeFailure:
      return "CGImageDestinationFinalizeFailure";
    case MyError::Case::webpEncode_cgImageNormalizeFailure:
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

// The encoder for the formats other than WebP.
Bytes convertCgimageToData_usingAppleApi(const RgbaImage& image, ImgFormat target,
                                         float jpegEncodeQuality) {
  switch (target) {
    case ImgFormat::jpeg:
      return encodeJpeg(image, jpegEncodeQuality);
    case ImgFormat::png:
      return encodePng(image);
    case ImgFormat::gif:
      return encodeGif(image);
    case ImgFormat::webp:
      break;
  }
  throw MyError(MyError::Case::imgConvertToData_usingAppleApi_notSupportWebp);
}

}  // namespace

ImgDataFormatConverter::MyError::MyError(Case kind)
    : Error(std::string("ImgDataFormatConverter.MyError.") + caseName(kind)), kind(kind) {}

ImgDataFormatConverter::WebpError::WebpError(Case kind, int code)
    : Error(describe(kind, code)), kind(kind), code(code) {}

ImgDataFormatConverter::ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality,
                                               bool cgImageNormalize_isOn)
    : cgImageNormalize_isOn(cgImageNormalize_isOn),
      jpegEncodeQuality(jpegEncodeQuality),
      webpEncoderQuality(webpEncodeQuality),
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

Bytes ImgDataFormatConverter::convertWithStripMetadata(std::span<const std::uint8_t> data,
                                                       ImgFormat input, ImgFormat target) const {
  RgbaImage image;
  switch (input) {
    case ImgFormat::webp:
      image = webp_->decode(data);
      break;
    case ImgFormat::jpeg:
      image = decodeJpeg(data);
      break;
    case ImgFormat::png:
      image = decodePng(data);
      break;
    case ImgFormat::gif:
      image = decodeGif(data);
      break;
  }
  if (cgImageNormalize_isOn) {
    std::optional<RgbaImage> normalized = cgImageNormalizeToRGBA(std::move(image));
    if (!normalized) throw MyError(MyError::Case::webpEncode_cgImageNormalizeFailure);
    image = std::move(*normalized);
  }
  if (target == ImgFormat::webp) return webp_->encode(image);
  return convertCgimageToData_usingAppleApi(image, target, jpegEncodeQuality);
}

bool imageSizeAcceptable(std::int64_t width, std::int64_t height) {
  using C = ImgDataFormatConverter;
  return width > 0 && height > 0 && width <= C::kMaxSide && height <= C::kMaxSide &&
         width * height <= C::kMaxPixels;
}

std::optional<RgbaImage> cgImageNormalizeToRGBA(RgbaImage image) {
  if (!imageSizeAcceptable(image.width, image.height)) return std::nullopt;
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  if (image.stride < rowBytes || image.pixels.size() < image.stride * (image.height - 1) + rowBytes)
    return std::nullopt;
  if (image.stride == rowBytes) {
    image.pixels.resize(rowBytes * image.height);
    return image;
  }
  RgbaImage out{image.width, image.height, rowBytes, {}};
  try {
    out.pixels.resize(rowBytes * image.height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  for (int y = 0; y < image.height; ++y) std::copy_n(image.row(y), rowBytes, out.row(y));
  return out;
}

}  // namespace tovrin
