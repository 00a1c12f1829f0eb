/*
 * Turns a caught download error into short text for a person to read. downloadFailureReason()
 * finds the error's real type with dynamic_cast and passes it to the matching helper, which picks
 * a catalogue text by the error's kind. A kind with no case of its own falls out of the switch to
 * the error's own description(), so a kind added later still gets some text.
 */
#include "serial/failure_reason.h"

#include "catalogue/messages.h"
#include "net/download_errors.h"

namespace tovrin {
namespace {

// Where the status helps, it comes first and the cause follows in parentheses: status 429 with
// retryAfterTooLong gives HTTP 429（待ち時間の指定が長すぎる）.
std::string answerReason(const AnswerError& error) {
  using Case = AnswerError::Case;
  const std::string status = reason::kHttpStatus + std::to_string(error.statusCode);
  switch (error.kind) {
    case Case::unacceptableStatusCode:
      return status;
    case Case::tryCountLimitExceeded:
      // Code 0 is no HTTP status, so the limit is reported as below one instead of showing HTTP 0;
      // with 503 the status leads.
      return error.statusCode == 0
                 ? reason::kTryCountLimitBelowOne
                 : status + separator::kOpenParen + reason::kTryCountLimit + separator::kCloseParen;
    case Case::invalidHTTPResponse:
      return reason::kNotHttp;
    case Case::emptyBody:
      return reason::kEmptyBody;
    case Case::htmlErrorPage:
      return reason::kHtmlPage;
    case Case::bodyTooLarge:
      return reason::kTooLarge;
    case Case::retryAfterTooLong:
      return status + separator::kOpenParen + reason::kRetryAfterTooLong + separator::kCloseParen;
    default:
      break;
  }
  return error.description();
}

std::string transportReason(const TransportError& error) {
  using Case = TransportError::Case;
  switch (error.kind) {
    case Case::timedOut:
      return reason::kTimedOut;
    case Case::cannotResolve:
      return reason::kCannotResolve;
    case Case::cannotConnect:
      return reason::kCannotConnect;
    case Case::tlsVerify:
      return reason::kTlsVerify;
    case Case::tlsConnect:
      return reason::kTlsConnect;
    case Case::connectionCut:
      return reason::kConnectionCut;
    case Case::badEncoding:
      return reason::kBadEncoding;
    case Case::redirectNotHttp:
      return reason::kRedirectNotHttp;
    case Case::tooManyRedirects:
      return reason::kTooManyRedirects;
    case Case::redirectMalformed:
      return reason::kRedirectMalformed;
    case Case::cannotStart:
      return reason::kCannotStart;
    case Case::interrupted:
      return reason::kInterrupted;
    // This kind has no fixed wording, so the text carried by the error is shown as it is.
    case Case::other:
      return error.detail;
    default:
      break;
  }
  return error.description();
}

std::string localReason(const LocalError& error) {
  switch (error.kind) {
    case LocalError::Case::spillFailed:
      return std::string(reason::kTempFileWrite) + " " + errnoText(error.errnoValue);
    case LocalError::Case::outOfMemory:
      return reason::kOutOfMemory;
    default:
      break;
  }
  return error.description();
}

}  // namespace

std::string downloadFailureReason(const std::exception& error) {
  // The pointer casts give null for another type instead of throwing, so an error of none of the
  // three types ends at what().
  if (const auto* answer = dynamic_cast<const AnswerError*>(&error)) return answerReason(*answer);
  if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
    return transportReason(*transport);
  }
  if (const auto* local = dynamic_cast<const LocalError*>(&error)) return localReason(*local);
  return error.what();
}

bool isRefusedRedirect(const std::exception& error) {
  const auto* transport = dynamic_cast<const TransportError*>(&error);
  return transport != nullptr && transport->isRefusedRedirect();
}

}  // namespace tovrin
