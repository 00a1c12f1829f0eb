// The run's HTTP client: one GET per call with the retries and waits that
// passing server errors and rate limits ask for, or several requests in
// flight over one connection pool. Bodies stay in memory while small and are
// streamed into an unnamed temporary file beyond that.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/temp_file.h"
#include "platform/url.h"

namespace tovrin {

// The non-empty body of a 2xx answer.
struct DownloadedBody {
  Bytes bytes;                   // the whole body when `file` is empty
  std::optional<TempFile> file;  // the whole body when past the in-memory limit
  std::int64_t size = 0;
  std::string contentType;  // as the server sent it; "" when absent
};

class Downloader {
 public:
  struct DownloadConfig {
    DownloadConfig(double timeoutInterval, std::int64_t tryCountLimit,
                   std::string referer = "origin", std::string userAgent = "",
                   std::map<std::string, std::string> headers = {},
                   std::int64_t parallelRequests = 1)
        : timeoutInterval(timeoutInterval),
          tryCountLimit(tryCountLimit),
          referer(std::move(referer)),
          userAgent(std::move(userAgent)),
          headers(std::move(headers)),
          parallelRequests(parallelRequests) {}

    double timeoutInterval;  // seconds without data (and the low-speed window)
    std::int64_t tryCountLimit;
    std::string referer;    // "origin" | "none" | an absolute http(s) URL
    std::string userAgent;  // "" sends none
    // Sent only to the requested URL's own host, never across a redirect to
    // another host; the values are never logged or put in an error.
    std::map<std::string, std::string> headers;
    std::int64_t parallelRequests;  // connections to a host at once
  };

  // Every description is a short reason, fit for "ダウンロード失敗の理由：<reason>".
  class MyError : public Error {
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
    explicit MyError(Case kind, std::int64_t payload = 0);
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

  // Bodies up to this size stay in memory.
  static constexpr std::int64_t kInMemoryLimit = std::int64_t{8} << 20;
  // A body past this size fails the candidate.
  static constexpr std::int64_t kBodyLimit = std::int64_t{4} << 30;
  // The longest Retry-After that is waited for; a longer one fails at once.
  static constexpr double kMaxRetryAfterSeconds = 120.0;

  explicit Downloader(const DownloadConfig& config);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // One GET, repeated on 500/502/504 at once and on 429/503 after the wait
  // the server asks for, up to tryCountLimit requests. A body past
  // kInMemoryLimit is spilled into a TempFile in `spillDir`. Throws MyError
  // or TransportError.
  DownloadedBody download(const Url& url, const std::filesystem::path& spillDir);

  // Called with the seconds about to be waited before a rate-limited retry,
  // and with 0 when the wait ends. May be empty.
  std::function<void(double seconds)> onWait;

  // Parallel requests over one connection pool: HTTP/2 streams where the
  // server speaks it, else up to setMaxInFlight keep-alive connections.
  using Ticket = std::uint64_t;
  Ticket submit(const Url& url, const std::filesystem::path& spillDir);
  struct Completion {
    Ticket ticket = 0;
    std::optional<DownloadedBody> body;  // set on success
    std::exception_ptr error;            // set on failure (the same errors as download)
    // 429/503: the caller goes on with downloadAfter() for this URL.
    bool rateLimited = false;
    long status = 0;                  // with rateLimited: the answer's status,
    std::optional<double> retryAfter; // the wait it asked for,
    std::int64_t tryCount = 0;        // and the requests made for the URL so far
  };
  // Blocks until one submitted request has ended (after its immediate
  // 500/502/504 retries). nullopt when none is in flight, or when the run
  // was interrupted (every request in flight is then aborted).
  std::optional<Completion> waitNext();

  // Goes on from a rate-limited answer of the parallel path exactly as
  // download() would have after that answer: the same wait, the same count
  // of requests. Throws what download() throws.
  DownloadedBody downloadAfter(const Url& url, const std::filesystem::path& spillDir,
                               const Completion& rateLimited);
  void cancel(Ticket ticket);
  void cancelAll();
  void setMaxInFlight(int n);

  const std::int64_t tryCountLimit;
  const std::set<std::int64_t> retryableStatusCodes{429, 500, 502, 503, 504};

 private:
  struct Transfer;
  struct Engine;
  Ticket start(const Url& url, const std::filesystem::path& spillDir, bool serial,
               std::int64_t tryCount, std::chrono::steady_clock::duration delay);
  // Awaits a serial request, retrying after 429/503 answers; the counts
  // are those of the requests already made for the URL.
  DownloadedBody awaitSerial(const Url& url, const std::filesystem::path& spillDir, Ticket ticket,
                             std::int64_t tryCount, int rateLimitedCount);
  // Starts the retry of a 429/503 answer after the wait it asks for, or
  // throws when the wait is too long or the requests are used up.
  Ticket retryRateLimited(const Url& url, const std::filesystem::path& spillDir, long status,
                          std::optional<double> retryAfter, std::int64_t& tryCount,
                          int& rateLimitedCount);

  const std::string referer_;
  const std::string userAgent_;
  std::unique_ptr<Engine> engine_;
};

// The version of the libcurl the process runs with, such as "7.88.1".
std::string libcurlVersion();

}  // namespace tovrin
