// The errors of a conversion, for the converter and the workers alike: each
// description keeps the wording the log has always recorded.
#pragma once

#include <string>

#include "platform/error.h"

namespace tovrin {

// A failure of one of libwebp's steps (getFeaturesFailure to
// iccProfileMuxFailure). `code` is libwebp's VP8StatusCode for the decoding
// steps and the picture's WebPEncodingError for webpEncodeFailure; 0 for the
// steps that give no code.
Error webpError(ErrorCase kind, int code);

// A worker that could not finish its picture (workerEnded to
// workerBrokenReply), with what more there is to say after the case's name.
Error workerError(ErrorCase kind, const std::string& detail);

}  // namespace tovrin
