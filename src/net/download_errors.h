// Why a download failed: the server's answer was not a usable body, or the
// request never got an answer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace tovrin {

// The server answered, but not with the image body that was asked for.
class AnswerError : public Error {
 public:
  enum class Case {
    unacceptableStatusCode,  // payload: the status code
    tryCountLimitExceeded,   // payload: the last retryable status code (0 if none was made)
    invalidHTTPResponse,
    emptyBody,
    htmlErrorPage,      // a 2xx HTML/XML page where an image was asked for
    bodyTooLarge,       // past kBodyLimit (unpacked bytes)
    retryAfterTooLong,  // payload: the status code that asked for the wait
    spillFailed,        // payload: errno of the temporary file
  };
  explicit AnswerError(Case kind, std::int64_t payload = 0);
  Case kind;
  std::int64_t statusCode;  // the payload described above
};

// A failure below HTTP. The description is a short form of the client's
// message ("時間切れ", "接続できない", "証明書を検証できない", ...).
class TransportError : public Error {
 public:
  enum class Case { timedOut, cannotResolve, cannotConnect, tls, redirect, interrupted, other };
  TransportError(Case kind, const std::string& description);
  Case kind;
};

// The run was asked to stop while the request was in flight.
TransportError interruptedError();

}  // namespace tovrin
