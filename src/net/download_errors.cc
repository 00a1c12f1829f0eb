#include "net/download_errors.h"

namespace tovrin {
namespace {

std::string caseText(AnswerError::Case kind, std::int64_t payload) {
  using Case = AnswerError::Case;
  std::string status = "HTTP " + std::to_string(payload);
  switch (kind) {
    case Case::unacceptableStatusCode:
      return status;
    case Case::tryCountLimitExceeded:
      return payload == 0 ? "試行回数の上限が1未満" : status + "（試行回数の上限）";
    case Case::invalidHTTPResponse:
      return "HTTPの応答ではない";
    case Case::emptyBody:
      return "中身が空";
    case Case::htmlErrorPage:
      return "HTMLページ";
    case Case::bodyTooLarge:
      return "大きすぎる（4 GiB超）";
    case Case::retryAfterTooLong:
      return status + "（待ち時間の指定が長すぎる）";
    case Case::spillFailed:
      return "一時ファイルに書けない " + errnoText(static_cast<int>(payload));
  }
  return "";
}

}  // namespace

AnswerError::AnswerError(Case kind, std::int64_t payload)
    : Error(caseText(kind, payload)), kind(kind), statusCode(payload) {}

TransportError::TransportError(Case kind, const std::string& description)
    : Error(description), kind(kind) {}

TransportError interruptedError() { return {TransportError::Case::interrupted, "中断"}; }

}  // namespace tovrin
