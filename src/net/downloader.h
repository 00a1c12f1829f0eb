// The run's HTTP client: one GET per call with the retries and waits that
// passing server errors and rate limits ask for, or several requests in
// flight over one connection pool. Bodies stay in memory while small and
// while all of those held together stay within kBodyMemoryBudget (net/transfer_result.h); the others
// are streamed into an unnamed temporary file.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address/url.h"
#include "net/download_errors.h"
#include "net/download_settings.h"
#include "net/downloaded_body.h"
#include "net/site_match.h"
#include "net/stored_cookie.h"
#include "net/transfer_result.h"
#include "platform/interrupt.h"
#include "platform/wall_clock.h"

namespace tovrin {

class TransferPool;

class Downloader {
 public:
  // Takes every setting but cookiesFile (see loadCookiesFile). `stop` ends
  // every wait and request in flight; `clock` dates cookies and Retry-After.
  Downloader(const DownloadSettings& settings, RunStop stop, WallClock clock);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Turns on the cookie engine with the cookies of a Netscape-format file,
  // which is only read. Call before the first request. Throws
  // what CookieShare::load throws; the run then goes on without cookies.
  void loadCookiesFile(const std::filesystem::path& file);

  // Sends `cookies` (read from a browser) from now on, in place of those of
  // the last call; the cookies file's and the servers' stay. Call between
  // series, with no request in flight.
  void useBrowserCookies(const std::vector<StoredCookie>& cookies);

  // One GET, repeated on 500/502/504 at once and on 429/503 after the wait
  // the server asks for, up to tryCountLimit requests. A body past
  // BodyBuffer::kInMemoryLimit or the memory budget is spilled into a
  // TempFile in `spillDir`. Throws AnswerError or TransportError, and
  // LocalError when the body cannot be held here.
  DownloadedBody download(const Url& url, const std::filesystem::path& spillDir);

  // Called with the seconds about to be waited before a rate-limited retry,
  // and with 0 when the wait ends. May be empty.
  std::function<void(double seconds)> onWait;

  // Parallel requests over one connection pool: HTTP/2 streams where the
  // server speaks it, else up to maxInFlight() keep-alive connections.
  using Ticket = TransferTicket;
  using Completion = TransferCompletion;
  Ticket submit(const Url& url, const std::filesystem::path& spillDir);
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
  // The requests that may be in flight to a host at once: the settings'
  // parallelRequests.
  int maxInFlight() const { return maxInFlight_; }

 private:
  // The body of a serial request, once it has ended.
  DownloadedBody awaitBody(Ticket ticket);

  const std::int64_t tryCountLimit_;
  const int maxInFlight_;
  std::unique_ptr<TransferPool> pool_;
};

// The version of the libcurl the process runs with, such as "7.88.1".
std::string libcurlVersion();

}  // namespace tovrin
