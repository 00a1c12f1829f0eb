// The libcurl multi loop behind Downloader: the connection pool, the
// requests waiting for their start time or in flight, their redirects and
// retries, and the answers that have ended.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "address/url.h"
#include "net/cookie_share.h"
#include "net/download_settings.h"
#include "net/host_pacing.h"
#include "net/memory_budget.h"
#include "net/request_policy.h"
#include "net/retry_policy.h"
#include "net/transfer_result.h"
#include "platform/interrupt.h"
#include "platform/wall_clock.h"

namespace tovrin {

class TransferPool {
 public:
  using Ticket = TransferTicket;
  using Completion = TransferCompletion;
  using Clock = std::chrono::steady_clock;

  // Takes the time-out (not a positive number: the default), the try
  // count limit, the user agent, the Referer rule, the site headers and
  // the connections per host (parallelRequests) of `settings`. `onWait` is
  // told of each wait before a rate-limited retry (see Downloader). `stop`
  // ends every wait and aborts what is in flight; `clock` dates cookies and
  // Retry-After.
  TransferPool(const DownloadSettings& settings, const std::function<void(double)>& onWait,
               RunStop stop, WallClock clock);
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  // Starts a request for `url` after `wait` seconds, with `count` requests
  // already made for it. A `serial` request is retried here after 429/503
  // as well; the others end with rateLimited then. Throws TransportError
  // when the client cannot start it.
  Ticket start(const Url& url, const std::filesystem::path& spillDir, bool serial,
               RetryCount count, double wait);
  // A request that ends at once with `error`, without being sent.
  Ticket failAtOnce(std::exception_ptr error);

  // Drives the transfers until `ticket` has ended; nullopt when the run was
  // interrupted first (the request is then dropped).
  std::optional<Completion> await(Ticket ticket);
  // Drives the transfers until a request that is not serial has ended;
  // nullopt when none is in flight or the run was interrupted.
  std::optional<Completion> awaitAny();

  // Stops a request wherever it is; its answer, if any, is dropped.
  void drop(Ticket ticket);
  void dropAll();
  // Sends and keeps cookies from now on, starting with those of `file`.
  // Throws what CookieShare::load throws, and then sends none.
  void useCookiesFile(const std::filesystem::path& file);
  // Sends and keeps cookies from now on, with `cookies` in place of those
  // an earlier call gave.
  void useBrowserCookies(const std::vector<StoredCookie>& cookies);

 private:
  struct Transfer;
  struct Finished {
    Completion completion;
    bool serial = false;
  };

  CURL* takeEasy();
  curl_slist* headerListFor(const Origin& hop);
  void startHop(Transfer& t, const std::string& url);
  void endOwnCookieLine(Transfer& t);
  void addDueTransfers();
  int millisecondsToNextStart() const;
  bool run(const std::function<bool()>& done);
  void onDone(Transfer& t, CURLcode result);
  void onAnswer(Transfer& t, long status);
  void retry(Transfer& t, double wait);
  void traceTry(const Transfer& t, CURLcode result, long status) const;
  void traceRetry(const Transfer& t, double wait) const;
  void traceQueued(const Transfer& t, Clock::time_point sent) const;
  void traceHop(const Transfer& t, long status) const;
  void traceEnd(const Completion& completion, Ticket ticket) const;
  void finish(Transfer& t, Completion completion);
  void fail(Transfer& t, std::exception_ptr error);
  std::optional<Completion> takeFinished(const std::function<bool(const Finished&)>& which);

  const std::int64_t tryCountLimit_;
  const std::string userAgent_;
  const RequestPolicy policy_;
  const std::function<void(double)>& onWait_;
  const RunStop stop_;
  const WallClock clock_;
  std::chrono::duration<double> idleTimeout_;
  CURLM* multi_ = nullptr;
  std::vector<CURL*> idleEasies_;
  // The header list of each site met so far, by scheme://host:port.
  std::map<std::string, curl_slist*> headerLists_;
  std::optional<CookieShare> cookies_;  // with a cookies file or a browser's cookies
  // The domain and name of each cookie useBrowserCookies put in last.
  std::set<std::pair<std::string, std::string>> browserCookieKeys_;
  Ticket nextTicket_ = 1;
  std::map<Ticket, std::unique_ptr<Transfer>> transfers_;  // not yet finished
  std::vector<Transfer*> waiting_;                         // not yet in the pool
  std::deque<Finished> finished_;
  HostPacing pacing_;
  MemoryBudget bodyMemory_{kBodyMemoryBudget};
};

}  // namespace tovrin
