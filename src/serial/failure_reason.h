// The wording of why a download failed, as the series' records show it:
// logText::kFailureReasonQty and the reason for a number whose spellings all
// failed, and logText::kSaveFailed and the reason for a body this machine
// could not hold.
#pragma once

#include <exception>
#include <string>

namespace tovrin {

// The short reason of a download error (AnswerError, TransportError,
// LocalError); any other error gives its own description.
std::string downloadFailureReason(const std::exception& error);

// Whether `error` is a redirect the download refused to follow: the reason
// a number's record names even when a later spelling failed otherwise.
bool isRefusedRedirect(const std::exception& error);

}  // namespace tovrin
