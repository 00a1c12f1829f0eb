// The wording of why a download failed, as the series' records show it:
// "ダウンロード失敗の理由：<reason>" for a number whose spellings all failed,
// and "DLしたが保存できず。<reason>" for a body this machine could not hold.
#pragma once

#include <exception>
#include <string>

namespace tovrin {

// The short reason of a download error (AnswerError, TransportError,
// LocalError); any other error gives its own description.
std::string downloadFailureReason(const std::exception& error);

}  // namespace tovrin
