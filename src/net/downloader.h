// The run's HTTP client: one GET per call, repeated on passing server errors
// (500, 502, 503, 504) up to a configured number of requests.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/url.h"

namespace tovrin {

class Downloader {
 public:
  struct DownloadConfig {
    double timeoutInterval;  // seconds
    std::int64_t tryCountLimit;
  };

  class MyError : public Error {
   public:
    enum class Case { unacceptableStatusCode, tryCountLimitExceeded, invalidHTTPResponse, emptyBody };
    explicit MyError(Case kind, std::int64_t statusCode = 0);
    Case kind;
    std::int64_t statusCode;  // unacceptableStatusCode only
  };

  // A failure below HTTP (connection, time-out, TLS, refused redirect);
  // the description is the client's own message.
  class TransportError : public Error {
   public:
    using Error::Error;
  };

  explicit Downloader(const DownloadConfig& config);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // The non-empty body of a 2xx answer. Throws MyError or TransportError.
  Bytes download(const Url& url);

  const std::int64_t tryCountLimit;
  const std::set<std::int64_t> retryableStatusCodes{500, 502, 503, 504};

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace tovrin
