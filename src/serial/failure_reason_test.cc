/*
 * Checks the reason text for each kind of download error by throwing one and catching it as
 * std::exception, which is all of its type that downloadFailureReason() is told. One table pairs
 * each throw with the expected text, and one loop runs the rows.
 */
#include "serial/failure_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include "net/download_errors.h"

namespace tovrin {
namespace {

TEST(DownloadFailureReason, EachErrorHasItsShortReason) {
  using Answer = AnswerError::Case;
  using Transport = TransportError::Case;
  struct Row {
    // Throws the error to be worded; a row that returns normally is a mistake in the table itself.
    std::function<void()> raise;
    std::string reason;
  };
  // The same kind appears twice where the status decides the wording: tryCountLimitExceeded with
  // 503 names the status, and without one says the limit is below 1. For ENOSPC the expected text
  // calls errnoText(), since the system's message can differ between platforms and locales.
  const std::vector<Row> rows = {
      {[] { throw AnswerError(Answer::unacceptableStatusCode, 404); }, "HTTP 404"},
      {[] { throw AnswerError(Answer::unacceptableStatusCode, 206); }, "HTTP 206"},
      {[] { throw AnswerError(Answer::tryCountLimitExceeded, 503); }, "HTTP 503（試行回数の上限）"},
      {[] { throw AnswerError(Answer::tryCountLimitExceeded); }, "試行回数の上限が1未満"},
      {[] { throw AnswerError(Answer::retryAfterTooLong, 429); },
       "HTTP 429（待ち時間の指定が長すぎる）"},
      {[] { throw AnswerError(Answer::invalidHTTPResponse); }, "HTTPの応答ではない"},
      {[] { throw AnswerError(Answer::emptyBody); }, "中身が空"},
      {[] { throw AnswerError(Answer::htmlErrorPage); }, "HTMLページ"},
      {[] { throw AnswerError(Answer::bodyTooLarge); }, "大きすぎる（4 GiB超）"},
      {[] { throw TransportError(Transport::timedOut); }, "時間切れ"},
      {[] { throw TransportError(Transport::cannotResolve); }, "名前を解決できない"},
      {[] { throw TransportError(Transport::cannotConnect); }, "接続できない"},
      {[] { throw TransportError(Transport::tlsVerify); }, "証明書を検証できない"},
      {[] { throw TransportError(Transport::tlsConnect); }, "TLSで接続できない"},
      {[] { throw TransportError(Transport::connectionCut); }, "接続が途中で切れた"},
      {[] { throw TransportError(Transport::badEncoding); }, "圧縮を展開できない"},
      {[] { throw TransportError(Transport::redirectNotHttp); }, "http(s)以外へのリダイレクト"},
      {[] { throw TransportError(Transport::tooManyRedirects); }, "リダイレクトが多すぎる"},
      {[] { throw TransportError(Transport::redirectMalformed); }, "リダイレクト先が不正"},
      {[] { throw interruptedError(); }, "中断"},
      {[] { throw TransportError(Transport::other, "Weird server reply"); }, "Weird server reply"},
      {[] { throw LocalError(LocalError::Case::spillFailed, ENOSPC); },
       "一時ファイルに書けない " + errnoText(ENOSPC)},
      {[] { throw LocalError(LocalError::Case::outOfMemory); }, "メモリが足りない"},
      {[] { throw std::runtime_error("something else"); }, "something else"},
  };
  for (const Row& row : rows) {
    try {
      row.raise();
      // Does not stop the test, so the remaining rows still run.
      ADD_FAILURE() << row.reason;
    } catch (const std::exception& error) {
      EXPECT_EQ(downloadFailureReason(error), row.reason);
    }
  }
}

}  // namespace
}  // namespace tovrin
