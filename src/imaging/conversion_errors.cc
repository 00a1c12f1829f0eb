#include "imaging/conversion_errors.h"

#include <iterator>
#include <string>

#include "catalogue/messages.h"

namespace tovrin {
namespace {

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
  if (code != 0) text.append(" ").append(webpCodeName(kind, code));
  return text;
}

const char* caseName(ConversionWorkerError::Case kind) {
  switch (kind) {
    case ConversionWorkerError::Case::ended:
      return reason::kWorkerEnded;
    case ConversionWorkerError::Case::timeLimit:
      return reason::kWorkerTimeLimit;
    case ConversionWorkerError::Case::stopped:
      return reason::kWorkerStopped;
    case ConversionWorkerError::Case::startFailure:
      return reason::kWorkerStartFailure;
    case ConversionWorkerError::Case::brokenReply:
      return reason::kWorkerBrokeProtocol;
  }
  return reason::kWorkerFailed;
}

}  // namespace

CodecError::CodecError(Case kind)
    : Error(std::string("ImgDataFormatConverter.MyError.") + recordedName(kind)), kind(kind) {}

WebpError::WebpError(Case kind, int code) : Error(describe(kind, code)), kind(kind), code(code) {}

ConversionWorkerError::ConversionWorkerError(Case kind, const std::string& detail)
    : Error(caseName(kind) + detail), kind(kind) {}

}  // namespace tovrin
