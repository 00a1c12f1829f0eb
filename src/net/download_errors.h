// Why a download failed: the server's answer was not a usable body, the
// request never got an answer, or this machine could not hold the body.
// Each error carries its case and payload. description() is a terse
// developer text ("transport case 0"); the series' records show each case in
// the user's words instead, the catalogue's `reason` texts
// (catalogue/messages.h), except TransportError::other, whose record shows
// libcurl's own English message as `detail` holds it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace tovrin {

// The server answered, but not with the image body that was asked for.
class AnswerError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: unacceptableStatusCode to retryAfterTooLong (platform/error.h).
  explicit AnswerError(Case kind, std::int64_t payload = 0);
  // The status code; with tryCountLimitExceeded the last retryable one (0
  // when none was made), with retryAfterTooLong the one that asked for the wait.
  std::int64_t statusCode;
};

// A failure below HTTP.
class TransportError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: timedOut to redirectMalformed (platform/error.h); with `other`,
  // `detail` holds the client's own message.
  explicit TransportError(Case kind, std::string detail = "");
  // A redirect the download would not follow: redirectNotHttp,
  // redirectMalformed or tooManyRedirects.
  bool isRefusedRedirect() const;
  std::string detail;
};

// This machine could not hold the body of an answer that was on its way:
// the candidate was there, but cannot be saved.
class LocalError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: spillFailed (with the temporary file's errno) or outOfMemory.
  explicit LocalError(Case kind, int errnoValue = 0);
  int errnoValue;
};

inline TransportError interruptedError() { return TransportError(TransportError::Case::interrupted); }

}  // namespace tovrin
