/*
 * Runs serial and parallel downloads over one TransferPool. A serial call starts a request, waits
 * for its own ticket and turns the completion into a body or an exception; a submitted one is
 * collected through waitNext, with its error kept inside the completion. Both refuse a try limit
 * below 1 before a request starts.
 */
#include "net/downloader.h"

#include <utility>

#include "net/retry_policy.h"
#include "net/transfer_pool.h"

namespace tovrin {

// onWait is declared before pool_, so it exists when the pool is built and outlives it.
Downloader::Downloader(const DownloadSettings& settings, RunStop stop, WallClock clock)
    : tryCountLimit_(settings.tryCountLimit),
      maxInFlight_(static_cast<int>(settings.parallelRequests)),
      pool_(std::make_unique<TransferPool>(settings, onWait, std::move(stop), std::move(clock))) {}

// Defined here because the header only forward-declares TransferPool, and unique_ptr needs the
// complete type to delete it.
Downloader::~Downloader() = default;

void Downloader::loadCookiesFile(const std::filesystem::path& file) {
  pool_->useCookiesFile(file);
}

void Downloader::useBrowserCookies(const std::vector<StoredCookie>& cookies) {
  pool_->useBrowserCookies(cookies);
}

DownloadedBody Downloader::download(const Url& url, const std::filesystem::path& spillDir) {
  if (tryCountLimit_ < 1) throw AnswerError(AnswerError::Case::tryCountLimitExceeded);
  return awaitBody(pool_->start(url, spillDir, true, RetryCount{}, 0));
}

DownloadedBody Downloader::downloadAfter(const Url& url, const std::filesystem::path& spillDir,
                                         const Completion& rateLimited) {
  // The requests already made carry over, so going on serially does not grant a fresh try limit.
  RetryCount count{rateLimited.tryCount, 0};
  double wait = retryWait(rateLimited.status, rateLimited.retryAfter, tryCountLimit_, count);
  return awaitBody(pool_->start(url, spillDir, true, count, wait));
}

DownloadedBody Downloader::awaitBody(Ticket ticket) {
  std::optional<Completion> completion = pool_->await(ticket);
  if (!completion) throw interruptedError();
  if (completion->error) std::rethrow_exception(completion->error);
  return std::move(*completion->body);
}

Downloader::Ticket Downloader::submit(const Url& url, const std::filesystem::path& spillDir) {
  if (tryCountLimit_ < 1) {
    // The failure gets a ticket, so submit does not throw where download would.
    return pool_->failAtOnce(
        std::make_exception_ptr(AnswerError(AnswerError::Case::tryCountLimitExceeded)));
  }
  return pool_->start(url, spillDir, false, RetryCount{}, 0);
}

std::optional<Downloader::Completion> Downloader::waitNext() { return pool_->awaitAny(); }

void Downloader::cancel(Ticket ticket) { pool_->drop(ticket); }

std::string libcurlVersion() { return curl_version_info(CURLVERSION_NOW)->version; }

}  // namespace tovrin
