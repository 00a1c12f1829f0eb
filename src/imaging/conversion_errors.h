// Every way a conversion can fail, for the converter and the workers alike.
// Each description keeps the wording the log has always recorded.
#pragma once

#include <string>

#include "platform/error.h"

namespace tovrin {

// A failure of the JPEG, PNG or GIF codecs or of the RGBA normalisation
// ("ImgDataFormatConverter.MyError." and the case's former name).
class CodecError : public Error {
 public:
  enum class Case {
    notDecodable,             // the bytes are not of the format, or their header is broken
    noFirstImage,             // no complete first image can be had from them
    webpAskedOfOtherEncoder,  // the JPEG, PNG and GIF encoder asked for WebP
    encoderSetupFailure,
    encodeFailure,
    normalizeFailure,
  };
  explicit CodecError(Case kind);
  Case kind;
};

// A failure of one of the libwebp steps. `code` is libwebp's VP8StatusCode
// for the decoding steps and the picture's WebPEncodingError for
// encodeFailure; 0 for the steps that give no code.
class WebpError : public Error {
 public:
  enum class Case {
    getFeaturesFailure,
    sizeOverLimit,  // the bitstream's dimensions exceed the decoding limits
    decodeFailure,
    decodedImageFailure,
    encodeImageNoData,
    validateConfigFailure,
    pictureSetupFailure,
    encodeFailure,
    iccProfileMuxFailure,  // the ICCP chunk could not be added to the encoded file
  };
  WebpError(Case kind, int code);
  Case kind;
  int code;
};

// The description a conversion failure carried out of a worker, as the
// converter's own error would have given it.
class ReportedConversionError : public Error {
 public:
  explicit ReportedConversionError(const std::string& description) : Error(description) {}
};

// A worker that could not finish its picture.
class ConversionWorkerError : public Error {
 public:
  enum class Case {
    ended,      // it died: a signal (its filter's SIGSYS too) or an exit
    timeLimit,  // killed after its time limit
    stopped,    // killed because the run is stopping
    startFailure,
    brokenReply,  // it answered outside the protocol, or closed its channel alive; killed
  };
  ConversionWorkerError(Case kind, const std::string& detail);
  Case kind;
};

}  // namespace tovrin
