#include "serial/failure_reason.h"

#include "net/download_errors.h"

namespace tovrin {
namespace {

std::string answerReason(const AnswerError& error) {
  using Case = AnswerError::Case;
  const std::string status = "HTTP " + std::to_string(error.statusCode);
  switch (error.kind) {
    case Case::unacceptableStatusCode:
      return status;
    case Case::tryCountLimitExceeded:
      return error.statusCode == 0 ? "試行回数の上限が1未満" : status + "（試行回数の上限）";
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
  }
  return error.description();
}

std::string transportReason(const TransportError& error) {
  using Case = TransportError::Case;
  switch (error.kind) {
    case Case::timedOut:
      return "時間切れ";
    case Case::cannotResolve:
      return "名前を解決できない";
    case Case::cannotConnect:
      return "接続できない";
    case Case::tlsVerify:
      return "証明書を検証できない";
    case Case::tlsConnect:
      return "TLSで接続できない";
    case Case::connectionCut:
      return "接続が途中で切れた";
    case Case::badEncoding:
      return "圧縮を展開できない";
    case Case::redirectNotHttp:
      return "http(s)以外へのリダイレクト";
    case Case::tooManyRedirects:
      return "リダイレクトが多すぎる";
    case Case::cannotStart:
      return "curl を初期化できない";
    case Case::interrupted:
      return "中断";
    case Case::other:
      return error.detail;
  }
  return error.description();
}

std::string localReason(const LocalError& error) {
  switch (error.kind) {
    case LocalError::Case::spillFailed:
      return "一時ファイルに書けない " + errnoText(error.errnoValue);
    case LocalError::Case::outOfMemory:
      return "メモリが足りない";
  }
  return error.description();
}

}  // namespace

std::string downloadFailureReason(const std::exception& error) {
  if (const auto* answer = dynamic_cast<const AnswerError*>(&error)) return answerReason(*answer);
  if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
    return transportReason(*transport);
  }
  if (const auto* local = dynamic_cast<const LocalError*>(&error)) return localReason(*local);
  return error.what();
}

}  // namespace tovrin
