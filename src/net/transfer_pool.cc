#include "net/transfer_pool.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <stop_token>
#include <utility>

#include "catalogue/messages.h"
#include "net/body_buffer.h"
#include "net/cookie_merge.h"
#include "net/curl_handle.h"
#include "net/markup_sniff.h"
#include "net/origin.h"
#include "net/retry_after.h"
#include "platform/timeline.h"
#include "platform/verbose_trace.h"

namespace tovrin {
namespace {

using Clock = TransferPool::Clock;
using Seconds = std::chrono::duration<double>;

// The wait for data when the configured time-out is not a positive number.
constexpr double kDefaultTimeoutSeconds = 60.0;
// How often a wait looks at the stop request.
constexpr int kPollMilliseconds = 100;

// A 2xx answer but 206: no request asks for a range, so a part of a body
// is never taken for the whole.
bool isWholeBodyStatus(long status) { return status >= 200 && status <= 299 && status != 206; }

// Where a redirect answer sends the request: libcurl's absolute address,
// or the Location as it came when libcurl could not read it or it holds
// control characters (which libcurl 8 percent-encodes into an address it
// would follow); nothing for an answer that is no redirect or names no place.
std::optional<std::string> redirectTarget(CURL* easy, long status) {
  if (!RequestPolicy::isRedirect(status)) return std::nullopt;
  std::string asSent;
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
      header->value != nullptr) {
    asSent = header->value;
  }
  const char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr && *location != '\0' && !RequestPolicy::holdsControlBytes(asSent))
    return location;
  if (!asSent.empty()) return asSent;
  return std::nullopt;
}

// The --verbose line of a try whose redirect to `location` is not followed.
void traceRefusedRedirect(const Url& asked, const TransportError& refused,
                          const std::string& location) {
  std::string why;
  switch (refused.kind) {
    case TransportError::Case::redirectNotHttp:
      why = fillIn(trace::kRefusedNotHttp, {location});
      break;
    case TransportError::Case::tooManyRedirects:
      why = fillIn(trace::kRefusedTooMany,
                   {std::to_string(RequestPolicy::kMaxRedirects), location});
      break;
    default:
      why = fillIn(trace::kRefusedMalformed, {location});
  }
  verboseTrace(fillIn(trace::kRedirectRefused, {asked.text(), why}));
}

// A request's row on the timeline.
timeline::Track requestTrack(TransferPool::Ticket ticket) { return {"request", ticket}; }

}  // namespace

// One request of a download, through its redirects and retries.
struct TransferPool::Transfer {
  TransferPool* pool = nullptr;
  Ticket ticket = 0;
  bool serial = false;  // awaited alone, not by awaitAny()
  Url url;
  std::filesystem::path spillDir;
  RetryCount count;
  int redirects = 0;
  Origin hopOrigin;
  Clock::time_point notBefore;  // a paced or rate-limited request waits until then
  bool announcedWait = false;   // onWait(0) is due when the request starts
  Clock::time_point hopStart;
  Clock::time_point tryStart;  // the first hop of this try
  Clock::time_point queuedAt;  // when the hop was set up, for the timeline
  CURL* easy = nullptr;
  bool ownCookieLine = false;  // the hop carries CookieShare's line, not libcurl's

  // The answer in progress.
  BodyBuffer body;
  std::int64_t received = 0;
  bool checkedStart = false;
  bool keepBody = false;  // only a whole 2xx body is kept
  // Why a transfer was stopped from a callback.
  std::exception_ptr failure;
  bool idleTimedOut = false;
  bool interrupted = false;
  Clock::time_point lastActivity;
  curl_off_t lastReceived = 0;

  void resetBody() {
    body.reset(spillDir, pool->bodyMemory_);
    received = 0;
    checkedStart = false;
    keepBody = false;
    failure = nullptr;
    idleTimedOut = false;
    lastActivity = Clock::now();
    lastReceived = 0;
  }

  size_t append(const char* data, size_t length);
  bool startBody();
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->append(data, size * count);
  }
  static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t);
};

size_t TransferPool::Transfer::append(const char* data, size_t length) {
  lastActivity = Clock::now();
  try {
    if (!checkedStart && !startBody()) return 0;
    received += static_cast<std::int64_t>(length);
    if (received > kBodyLimit) {
      failure = std::make_exception_ptr(AnswerError(AnswerError::Case::bodyTooLarge));
      return 0;
    }
    if (keepBody) body.append(data, length);
  } catch (const TempFile::IoError& error) {
    failure = std::make_exception_ptr(LocalError(LocalError::Case::spillFailed, error.errnoValue));
    return 0;
  } catch (const std::bad_alloc&) {
    failure = std::make_exception_ptr(LocalError(LocalError::Case::outOfMemory));
    return 0;
  }
  return length;
}

// Looks at the answer before its first body byte: only a whole 2xx body is kept,
// an HTML page where an image was asked for is refused unread, and a body
// announced as large goes to the file from its first byte (the length is only
// a hint; the limits are checked on the bytes that arrive). Returns false to
// stop the transfer.
bool TransferPool::Transfer::startBody() {
  checkedStart = true;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  keepBody = isWholeBodyStatus(status);
  if (!keepBody) return true;
  const char* type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
  if (type != nullptr && isImageExtension(url.fileExtension()) && isHtmlContentType(type)) {
    failure = std::make_exception_ptr(AnswerError(AnswerError::Case::htmlErrorPage));
    return false;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  body.expect(announced);
  return true;
}

// The idle time-out restarts whenever bytes arrive, so a large file on a slow
// but live link is cut off only by the low-speed floor.
int TransferPool::Transfer::onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                                       curl_off_t) {
  auto* t = static_cast<Transfer*>(self);
  if (t->pool->stop_.requested()) {
    t->interrupted = true;
    return 1;
  }
  Clock::time_point now = Clock::now();
  if (received != t->lastReceived) {
    t->lastReceived = received;
    t->lastActivity = now;
  }
  if (now - t->lastActivity > t->pool->idleTimeout_) {
    t->idleTimedOut = true;
    return 1;
  }
  return 0;
}

TransferPool::TransferPool(const DownloadSettings& settings,
                           const std::function<void(double)>& onWait, RunStop stop,
                           WallClock clock)
    : tryCountLimit_(settings.tryCountLimit),
      userAgent_(settings.userAgent),
      policy_(settings.referer, settings.headers),
      onWait_(onWait),
      stop_(std::move(stop)),
      clock_(std::move(clock)),
      idleTimeout_(kDefaultTimeoutSeconds) {
  curlGlobalInitOnce();
  if (std::isfinite(settings.timeoutInterval) && settings.timeoutInterval > 0) {
    idleTimeout_ = Seconds(settings.timeoutInterval);
  }
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                    static_cast<long>(settings.parallelRequests));
}

// The --verbose line of a try that has ended: the address asked, and what
// came of it. The hops of a redirect end in one line, at the last, which
// onAnswer writes when it refuses the redirect.
void TransferPool::traceTry(const Transfer& t, CURLcode result, long status) const {
  if (result == CURLE_OK && redirectTarget(t.easy, status)) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - t.tryStart).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.3f s", seconds);
  std::string line;
  if (result != CURLE_OK && !(result == CURLE_WEIRD_SERVER_REPLY && status == 0)) {
    const char* why = t.idleTimedOut ? trace::kNoDataInTime : curl_easy_strerror(result);
    line = fillIn(trace::kFailed, {t.url.text(), why, took});
  } else {
    curl_off_t size = 0;
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
    line = fillIn(trace::kAnswered,
                  {t.url.text(), std::to_string(status), std::to_string(size), took});
  }
  const char* final = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &final);
  if (t.redirects > 0 && final != nullptr) line += fillIn(trace::kFinalAddress, {final});
  verboseTrace(line);
}

// The --verbose line of a request sent again, with the wait before it.
void TransferPool::traceRetry(const Transfer& t, double wait) const {
  const std::string tries = std::to_string(t.count.tries);
  const std::string allowed = std::to_string(tryCountLimit_);
  if (wait > 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3g", wait);
    verboseTrace(fillIn(trace::kRetryAfterWait, {tries, allowed, seconds, t.url.text()}));
  } else {
    verboseTrace(fillIn(trace::kRetry, {tries, allowed, t.url.text()}));
  }
}

// The timeline's span of a hop's wait before it was sent: its place in the
// queue, the host's pacing, or the wait a rate-limited answer asked for.
void TransferPool::traceQueued(const Transfer& t, Clock::time_point sent) const {
  const char* why = t.announcedWait ? "rate-limit wait" : "queued";
  timeline::begin(requestTrack(t.ticket), why, {}, t.queuedAt);
  timeline::end(requestTrack(t.ticket), why, {}, sent);
}

// The timeline's spans of a hop that has ended: sent to first byte, and
// first byte to done.
void TransferPool::traceHop(const Transfer& t, long status) const {
  curl_off_t firstByteUs = 0;
  curl_easy_getinfo(t.easy, CURLINFO_STARTTRANSFER_TIME_T, &firstByteUs);
  const Clock::time_point now = Clock::now();
  const Clock::time_point firstByte =
      std::min(now, t.hopStart + std::chrono::microseconds(firstByteUs));
  const timeline::Track track = requestTrack(t.ticket);
  const std::string statusText = std::to_string(status);
  timeline::begin(track, "waiting for the answer", {}, t.hopStart);
  timeline::end(track, "waiting for the answer", {{"status", statusText}}, firstByte);
  timeline::begin(track, "receiving", {}, firstByte);
  timeline::end(track, "receiving", {{"bytes", std::to_string(t.received)}}, now);
}

// The end of a request's span on the timeline, with what came of it.
void TransferPool::traceEnd(const Completion& completion, Ticket ticket) const {
  std::string outcome;
  if (completion.error) {
    try {
      std::rethrow_exception(completion.error);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  } else if (completion.rateLimited) {
    outcome = "rate-limited " + std::to_string(completion.status);
  } else {
    outcome = "body";
  }
  timeline::end(requestTrack(ticket), "GET", {{"outcome", outcome}});
}

TransferPool::~TransferPool() {
  for (auto& [ticket, t] : transfers_) {
    if (t->easy != nullptr) {
      curl_multi_remove_handle(multi_, t->easy);
      curl_easy_cleanup(t->easy);
    }
  }
  for (CURL* easy : idleEasies_) curl_easy_cleanup(easy);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (auto& [site, list] : headerLists_) curl_slist_free_all(list);
}

CURL* TransferPool::takeEasy() {
  if (!idleEasies_.empty()) {
    CURL* easy = idleEasies_.back();
    idleEasies_.pop_back();
    return easy;
  }
  CURL* easy = newEasyHandle(idleTimeout_, userAgent_, &Transfer::onBody,
                             &Transfer::onProgress);
  if (easy == nullptr) return nullptr;
  if (cookies_) cookies_->attach(easy);
  return easy;
}

curl_slist* TransferPool::headerListFor(const Origin& hop) {
  curl_slist*& list = headerLists_[hop.scheme + "://" + hop.key()];
  if (list == nullptr) list = newHeaderList(policy_.headerLines(hop));
  return list;
}

void TransferPool::useCookiesFile(const std::filesystem::path& file) {
  cookies_.emplace();
  try {
    cookies_->load(file);
  } catch (...) {
    cookies_.reset();
    throw;
  }
  // A cookie the configuration sets for a site goes out in its place.
  cookies_->dropWhere([this](const std::string& domain, const std::string& name) {
    return policy_.cookieConfigured(domain, name);
  });
  for (CURL* easy : idleEasies_) cookies_->attach(easy);
}

void TransferPool::useBrowserCookies(const std::vector<StoredCookie>& cookies) {
  if (!cookies_) {
    cookies_.emplace();
    for (CURL* easy : idleEasies_) cookies_->attach(easy);
  }
  // A cookie the configuration sets for a site goes out in its place.
  std::vector<StoredCookie> sent;
  std::set<std::pair<std::string, std::string>> keys;
  for (const StoredCookie& cookie : cookies) {
    if (policy_.cookieConfigured(cookie.domain, cookie.name)) continue;
    sent.push_back(cookie);
    keys.insert({cookie.domain, cookie.name});
  }
  // A cookie read again takes the place of its earlier self; one that is
  // gone must be removed, which means listing the whole store.
  std::set<std::pair<std::string, std::string>> gone;
  std::set_difference(browserCookieKeys_.begin(), browserCookieKeys_.end(), keys.begin(),
                      keys.end(), std::inserter(gone, gone.end()));
  if (!gone.empty()) {
    cookies_->dropWhere([&gone](const std::string& domain, const std::string& name) {
      return gone.contains({bareCookieDomain(domain), name});
    });
  }
  cookies_->add(sent, unixSeconds(clock_));
  for (StoredCookie& cookie : sent) std::fill(cookie.value.begin(), cookie.value.end(), '\0');
  browserCookieKeys_ = std::move(keys);
}

TransferPool::Ticket TransferPool::start(const Url& url, const std::filesystem::path& spillDir,
                                         bool serial, RetryCount count, double wait) {
  auto transfer = std::make_unique<Transfer>();
  Transfer& t = *transfer;
  t.pool = this;
  t.ticket = nextTicket_++;
  t.serial = serial;
  t.url = url;
  t.spillDir = spillDir;
  t.count = count;
  t.easy = takeEasy();
  if (multi_ == nullptr || t.easy == nullptr) {
    if (t.easy != nullptr) idleEasies_.push_back(t.easy);
    throw TransportError(TransportError::Case::cannotStart);
  }
  transfers_.emplace(t.ticket, std::move(transfer));
  if (timelineOn()) {
    timeline::begin(requestTrack(t.ticket), "GET",
                    {{"url", url.text()}, {"try", std::to_string(count.tries)}});
  }
  retry(t, wait);
  return t.ticket;
}

TransferPool::Ticket TransferPool::failAtOnce(std::exception_ptr error) {
  Finished outcome;
  outcome.completion.ticket = nextTicket_++;
  outcome.completion.error = std::move(error);
  finished_.push_back(std::move(outcome));
  return finished_.back().completion.ticket;
}

// Sends the request of `t` for its own URL again (or the first time) after
// `wait` seconds.
void TransferPool::retry(Transfer& t, double wait) {
  t.redirects = 0;
  if (t.count.tries > 1 || wait > 0) traceRetry(t, wait);
  if (wait > 0) {
    if (onWait_) onWait_(wait);
    t.announcedWait = true;
    t.notBefore = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(wait));
  }
  startHop(t, t.url.text());
}

// Sets up the next request of `t` (the first, a redirect or a retry).
void TransferPool::startHop(Transfer& t, const std::string& url) {
  t.hopOrigin = Origin::of(url).value_or(Origin{});
  t.resetBody();
  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerListFor(t.hopOrigin));
  // libcurl puts a configured Cookie on the line of the cookies file's,
  // unless that line would leave cookies out: then one line is built here.
  std::optional<std::string> cookie = policy_.cookieFor(t.hopOrigin);
  std::optional<std::string> ownLine =
      cookies_ ? cookies_->lineBeyondCurlCaps(url, cookie, unixSeconds(clock_)) : std::nullopt;
  if (ownLine) {
    cookies_->sendOwnLine(easy, *ownLine);
    std::fill(ownLine->begin(), ownLine->end(), '\0');
    t.ownCookieLine = true;
  } else {
    curl_easy_setopt(easy, CURLOPT_COOKIE, cookie ? cookie->c_str() : nullptr);  // copied
  }
  std::optional<std::string> referer = policy_.refererFor(t.hopOrigin);
  curl_easy_setopt(easy, CURLOPT_REFERER, referer ? referer->c_str() : nullptr);  // copied
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  t.notBefore = std::max(t.notBefore, pacing_.earliestStart(t.hopOrigin.key()));
  if (timelineOn()) t.queuedAt = Clock::now();
  waiting_.push_back(&t);
}

// Moves the waiting transfers whose time has come into the pool.
void TransferPool::addDueTransfers() {
  Clock::time_point now = Clock::now();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Transfer& t = **it;
    if (t.notBefore > now) {
      ++it;
      continue;
    }
    it = waiting_.erase(it);
    if (timelineOn()) traceQueued(t, now);
    if (t.announcedWait) {
      t.announcedWait = false;
      if (onWait_) onWait_(0);
    }
    t.hopStart = now;
    if (t.redirects == 0) t.tryStart = now;
    t.lastActivity = now;  // the time spent waiting is not idle time
    pacing_.started(t.hopOrigin.key(), now);
    curl_multi_add_handle(multi_, t.easy);
  }
}

// How long the pool may sleep before a waiting transfer is due, at most one
// poll interval.
int TransferPool::millisecondsToNextStart() const {
  long long wait = kPollMilliseconds;
  for (const Transfer* t : waiting_) {
    auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(t->notBefore - Clock::now());
    wait = std::min<long long>(wait, std::max<long long>(untilDue.count(), 0));
  }
  return static_cast<int>(wait);
}

// Drives the transfers until `done()` holds. Returns false when the run was
// interrupted first.
bool TransferPool::run(const std::function<bool()>& done) {
  // A stop wakes the poll at once rather than at its next time-out.
  const std::stop_callback wake(stop_.token(), [this] { curl_multi_wakeup(multi_); });
  while (!done()) {
    if (stop_.requested()) return false;
    addDueTransfers();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      CURLcode result = message->data.result;
      curl_multi_remove_handle(multi_, t->easy);
      onDone(*t, result);
    }
    if (done()) break;
    // A redirect or retry just queued starts without a sleep.
    int waitMs = millisecondsToNextStart();
    if (waitMs > 0) curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
  }
  return true;
}

void TransferPool::endOwnCookieLine(Transfer& t) {
  if (!t.ownCookieLine) return;
  t.ownCookieLine = false;
  if (cookies_) cookies_->reattach(t.easy);
}

void TransferPool::onDone(Transfer& t, CURLcode result) {
  using Case = AnswerError::Case;
  endOwnCookieLine(t);
  if (cookies_) cookies_->noteAnswer(t.easy, t.hopOrigin.host);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (verboseTraceOn()) traceTry(t, result, status);
  if (timelineOn()) traceHop(t, status);
  if (t.interrupted) return fail(t, std::make_exception_ptr(interruptedError()));
  if (t.failure) return fail(t, t.failure);
  if (t.idleTimedOut) result = CURLE_OPERATION_TIMEDOUT;
  if (result == CURLE_FILESIZE_EXCEEDED) {
    return fail(t, std::make_exception_ptr(AnswerError(Case::bodyTooLarge)));
  }
  if (result == CURLE_WEIRD_SERVER_REPLY || (result == CURLE_OK && status == 0)) {
    return fail(t, std::make_exception_ptr(AnswerError(Case::invalidHTTPResponse)));
  }
  if (result != CURLE_OK) return fail(t, std::make_exception_ptr(transportError(result)));
  pacing_.answered(t.hopOrigin.key(), status, t.hopStart);
  try {
    onAnswer(t, status);
  } catch (const std::exception&) {
    fail(t, std::current_exception());
  }
}

// Takes an HTTP answer: the body, the next hop of a redirect, a retry, or
// an error thrown.
void TransferPool::onAnswer(Transfer& t, long status) {
  using Case = AnswerError::Case;
  if (isWholeBodyStatus(status)) {
    if (t.body.size() == 0) throw AnswerError(Case::emptyBody);
    if (isImageExtension(t.url.fileExtension()) && looksLikeMarkup(t.body.head())) {
      throw AnswerError(Case::htmlErrorPage);
    }
    const char* type = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
    Completion completion;
    completion.body = t.body.take(type != nullptr ? type : "");
    return finish(t, std::move(completion));
  }
  if (const std::optional<std::string> location = redirectTarget(t.easy, status)) {
    try {
      RequestPolicy::checkRedirect(*location, ++t.redirects);
    } catch (const TransportError& refused) {
      if (verboseTraceOn()) traceRefusedRedirect(t.url, refused, *location);
      throw;
    }
    return startHop(t, *location);
  }
  if (!isRetryableStatus(status)) throw AnswerError(Case::unacceptableStatusCode, status);
  std::optional<double> retryAfter;
  curl_header* header = nullptr;
  if (isRateLimitStatus(status) &&
      curl_easy_header(t.easy, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
    retryAfter = parseRetryAfter(header->value, unixSeconds(clock_));
  }
  if (isRateLimitStatus(status) && !t.serial) {
    Completion completion;
    completion.rateLimited = true;
    completion.status = status;
    completion.retryAfter = retryAfter;
    completion.tryCount = t.count.tries;
    return finish(t, std::move(completion));
  }
  retry(t, retryWait(status, retryAfter, tryCountLimit_, t.count));
}

void TransferPool::finish(Transfer& t, Completion completion) {
  completion.ticket = t.ticket;
  if (timelineOn()) traceEnd(completion, t.ticket);
  finished_.push_back({std::move(completion), t.serial});
  idleEasies_.push_back(t.easy);
  t.easy = nullptr;
  transfers_.erase(t.ticket);
}

void TransferPool::fail(Transfer& t, std::exception_ptr error) {
  Completion completion;
  completion.error = std::move(error);
  finish(t, std::move(completion));
}

void TransferPool::drop(Ticket ticket) {
  auto it = transfers_.find(ticket);
  if (it != transfers_.end()) {
    Transfer* t = it->second.get();
    if (timelineOn()) timeline::end(requestTrack(ticket), "GET", {{"outcome", "dropped"}});
    std::erase(waiting_, t);
    curl_multi_remove_handle(multi_, t->easy);
    endOwnCookieLine(*t);
    idleEasies_.push_back(t->easy);
    transfers_.erase(it);
  }
  std::erase_if(finished_, [&](const Finished& f) { return f.completion.ticket == ticket; });
}

void TransferPool::dropAll() {
  std::vector<Ticket> tickets;
  for (const auto& [ticket, t] : transfers_) tickets.push_back(ticket);
  for (const Finished& f : finished_) tickets.push_back(f.completion.ticket);
  for (Ticket ticket : tickets) drop(ticket);
}

std::optional<TransferPool::Completion> TransferPool::takeFinished(
    const std::function<bool(const Finished&)>& which) {
  auto it = std::find_if(finished_.begin(), finished_.end(), which);
  if (it == finished_.end()) return std::nullopt;
  Completion completion = std::move(it->completion);
  finished_.erase(it);
  return completion;
}

std::optional<TransferPool::Completion> TransferPool::await(Ticket ticket) {
  auto mine = [&](const Finished& f) { return f.completion.ticket == ticket; };
  if (!run([&] { return std::any_of(finished_.begin(), finished_.end(), mine); })) {
    drop(ticket);
    return std::nullopt;
  }
  return takeFinished(mine);
}

std::optional<TransferPool::Completion> TransferPool::awaitAny() {
  auto isParallel = [](const Finished& f) { return !f.serial; };
  for (;;) {
    if (auto completion = takeFinished(isParallel)) return completion;
    bool inFlight = std::any_of(transfers_.begin(), transfers_.end(),
                                [](const auto& entry) { return !entry.second->serial; });
    if (!inFlight) return std::nullopt;
    if (!run([&] { return std::any_of(finished_.begin(), finished_.end(), isParallel); })) {
      dropAll();
      return std::nullopt;
    }
  }
}

}  // namespace tovrin
