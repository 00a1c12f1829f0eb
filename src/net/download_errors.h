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
  enum class Case {
    unacceptableStatusCode,  // payload: the status code
    tryCountLimitExceeded,   // payload: the last retryable status code (0 if none was made)
    invalidHTTPResponse,
    emptyBody,
    htmlErrorPage,      // a 2xx HTML/XML page where an image was asked for
    bodyTooLarge,       // past kBodyLimit (unpacked bytes)
    retryAfterTooLong,  // payload: the status code that asked for the wait
  };
  explicit AnswerError(Case kind, std::int64_t payload = 0);
  Case kind;
  std::int64_t statusCode;  // the payload described above
};

// A failure below HTTP.
class TransportError : public Error {
 public:
  enum class Case {
    timedOut,
    cannotResolve,
    cannotConnect,
    tlsVerify,         // the certificate could not be verified
    tlsConnect,        // no TLS session could be set up
    connectionCut,     // the connection ended in the middle of the answer
    badEncoding,       // a compressed body that does not unpack
    redirectNotHttp,   // a redirect to another scheme
    tooManyRedirects,
    cannotStart,       // the client could not set up the request
    interrupted,       // the run was asked to stop
    other,             // `detail` holds the client's own message
    redirectMalformed,  // a Location that is no address (malformed, control characters)
  };
  explicit TransportError(Case kind, std::string detail = "");
  // A redirect the download would not follow: redirectNotHttp,
  // redirectMalformed or tooManyRedirects.
  bool isRefusedRedirect() const;
  Case kind;
  std::string detail;
};

// This machine could not hold the body of an answer that was on its way:
// the candidate was there, but cannot be saved.
class LocalError : public Error {
 public:
  enum class Case {
    spillFailed,  // payload: errno of the temporary file
    outOfMemory,
  };
  explicit LocalError(Case kind, int errnoValue = 0);
  Case kind;
  int errnoValue;
};

inline TransportError interruptedError() { return TransportError(TransportError::Case::interrupted); }

}  // namespace tovrin
