/*
 * Builds the errors of picture conversions, as libwebp steps and worker processes report them.
 * Both functions return the Error for the caller to throw. A libwebp failure gets its numeric code
 * turned into the library's own name for it, while a worker failure gets a whole description put
 * together here.
 */
#include "imaging/conversion_errors.h"

#include <iterator>
#include <string>

namespace tovrin {
namespace {

// libwebp's own names for its status and error codes.
std::string webpCodeName(ErrorCase kind, int code) {
  // The position in the table is the code itself, so the order must follow VP8StatusCode: code 7
  // gives VP8_STATUS_NOT_ENOUGH_DATA.
  static constexpr const char* kStatus[] = {"VP8_STATUS_OK",
                                            "VP8_STATUS_OUT_OF_MEMORY",
                                            "VP8_STATUS_INVALID_PARAM",
                                            "VP8_STATUS_BITSTREAM_ERROR",
                                            "VP8_STATUS_UNSUPPORTED_FEATURE",
                                            "VP8_STATUS_SUSPENDED",
                                            "VP8_STATUS_USER_ABORT",
                                            "VP8_STATUS_NOT_ENOUGH_DATA"};
  // Ordered by WebPEncodingError in the same way.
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
  // The two enums overlap in value, so the case picks the table: code 6 is
  // VP8_ENC_ERROR_PARTITION0_OVERFLOW for webpEncodeFailure and VP8_STATUS_USER_ABORT otherwise.
  const bool encoding = kind == ErrorCase::webpEncodeFailure;
  const int count = encoding ? std::size(kEncoding) : std::size(kStatus);
  // Keeps a code outside the table readable: 11 from the encoder becomes "code 11".
  if (code < 0 || code >= count) return "code " + std::to_string(code);
  return encoding ? kEncoding[code] : kStatus[code];
}

}  // namespace

Error webpError(ErrorCase kind, int code) {
  // Code 0 yields an empty detail, so an "OK" name never ends up in an error.
  return Error(kind, code == 0 ? "" : webpCodeName(kind, code));
}

Error workerError(ErrorCase kind, const std::string& detail) {
  return Error(kind, Error::Described{errorCaseName(kind) + detail});
}

}  // namespace tovrin
