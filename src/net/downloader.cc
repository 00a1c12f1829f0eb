#include "net/downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/interrupt.h"

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The wait for data when the configured time-out is not a positive number.
constexpr double kDefaultTimeoutSeconds = 60.0;
// A transfer slower than this over the time-out interval fails like a time-out.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr int kMaxRedirects = 10;
// How often a wait looks at the interrupt flag.
constexpr int kPollMilliseconds = 100;
// Enough of a body's start to tell an HTML page from an image.
constexpr size_t kHeadBytes = 64;

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string caseText(Downloader::MyError::Case kind, std::int64_t payload) {
  using Case = Downloader::MyError::Case;
  std::string status = "HTTP " + std::to_string(payload);
  switch (kind) {
    case Case::unacceptableStatusCode:
      return status;
    case Case::tryCountLimitExceeded:
      return payload == 0 ? "試行回数の上限が1未満" : status + "（試行回数の上限）";
    case Case::invalidHTTPResponse:
      return "HTTPの応答ではない";
    case Case::emptyBody:
      return "中身が空";
    case Case::htmlErrorPage:
      return "HTMLページ";
    case Case::bodyTooLarge:
      return "大きすぎる（4 GiB超）";
    case Case::retryAfterTooLong:
      return status + "（待ち時間の指定が長すぎる）";
    case Case::spillFailed:
      return "一時ファイルに書けない " + errnoText(static_cast<int>(payload));
  }
  return "";
}

void curlGlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Scheme, host and port of an http(s) URL, as curl will use them.
struct Origin {
  std::string scheme;
  std::string host;  // lower case
  std::string port;  // "" when the URL gives none
  std::string effectivePort;

  static std::optional<Origin> of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::nullopt;
    std::optional<Origin> origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      origin =
          Origin{part(parsed, CURLUPART_SCHEME, 0), lowercase(part(parsed, CURLUPART_HOST, 0)),
                 part(parsed, CURLUPART_PORT, 0), part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    curl_url_cleanup(parsed);
    return origin;
  }

  bool sameHost(const Origin& other) const {
    return host == other.host && effectivePort == other.effectivePort;
  }
  // "scheme://host[:port]/", what a page of this site would send as Referer.
  std::string text() const {
    return scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
  }
  std::string key() const { return host + ":" + effectivePort; }

 private:
  static std::string part(CURLU* parsed, CURLUPart which, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK) return "";
    std::string text(value);
    curl_free(value);
    return text;
  }
};

bool isImageExtension(const std::string& extension) {
  static const std::vector<std::string> known = {"webp", "jpg", "jpeg", "png", "gif"};
  return std::find(known.begin(), known.end(), lowercase(extension)) != known.end();
}

bool isHtmlContentType(const std::string& contentType) {
  std::string type = lowercase(contentType.substr(0, contentType.find(';')));
  type.erase(type.find_last_not_of(" \t") + 1);
  type.erase(0, type.find_first_not_of(" \t"));
  return type == "text/html" || type == "application/xhtml+xml";
}

// True when the body starts, after white space and a byte-order mark, like a
// markup document.
bool looksLikeMarkup(std::string_view head) {
  for (;;) {
    if (head.starts_with("\xEF\xBB\xBF")) {
      head.remove_prefix(3);
    } else if (!head.empty() &&
               std::string_view(" \t\r\n\f").find(head[0]) != std::string_view::npos) {
      head.remove_prefix(1);
    } else {
      break;
    }
  }
  std::string start = lowercase(head.substr(0, 16));
  for (const char* tag : {"<!doctype html", "<html", "<?xml", "<head", "<body"}) {
    if (start.starts_with(tag)) return true;
  }
  return false;
}

// Retry-After as seconds to wait: a number of seconds or an HTTP date.
std::optional<double> parseRetryAfter(std::string value) {
  value.erase(value.find_last_not_of(" \t\r\n") + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return value.size() > 9 ? 1e9 : std::stod(value);
  }
  time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

}  // namespace

Downloader::MyError::MyError(Case kind, std::int64_t payload)
    : Error(caseText(kind, payload)), kind(kind), statusCode(payload) {}

Downloader::TransportError::TransportError(Case kind, const std::string& description)
    : Error(description), kind(kind) {}

// One request of a download, through its redirects and immediate retries.
struct Downloader::Transfer {
  Engine* engine = nullptr;
  Ticket ticket = 0;
  bool serial = false;  // taken by download(), not by waitNext()
  Url url;
  Origin origin;  // of `url`
  std::filesystem::path spillDir;
  std::int64_t tryCount = 1;
  int redirects = 0;
  Origin hopOrigin;
  Clock::time_point notBefore;  // a paced or rate-limited request waits until then
  bool announcedWait = false;   // onWait(0) is due when the request starts
  Clock::time_point hopStart;
  CURL* easy = nullptr;

  // The body of the answer in progress.
  Bytes bytes;
  std::optional<TempFile> file;
  std::int64_t size = 0;
  std::string head;
  bool checkedStart = false;
  bool keepBody = false;  // only a 2xx body is kept

  // Why a transfer was stopped from a callback.
  std::optional<MyError::Case> failure;
  int spillErrno = 0;
  bool idleTimedOut = false;
  bool interrupted = false;
  Clock::time_point lastActivity;
  curl_off_t lastReceived = 0;

  void resetBody() {
    bytes = Bytes();
    file.reset();
    size = 0;
    head.clear();
    checkedStart = false;
    keepBody = false;
    failure.reset();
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

// The connection pool and the requests in flight or waiting to start.
struct Downloader::Engine {
  struct HostPace {
    Seconds interval{0};  // kept between requests to the host once a 429 was seen
    Clock::time_point lastStart;
    std::optional<Clock::time_point> rateLimitedStart;  // of the last request answered 429
  };
  // A finished transfer, with what download() needs for a rate-limited retry.
  struct Finished {
    Completion completion;
    long status = 0;
    std::optional<double> retryAfter;
    bool serial = false;
  };

  Downloader& owner;
  CURLM* multi = nullptr;
  std::vector<CURL*> idleEasies;
  curl_slist* ownHostHeaders = nullptr;    // the configured headers and the base ones
  curl_slist* otherHostHeaders = nullptr;  // the base ones only
  Seconds idleTimeout{kDefaultTimeoutSeconds};
  Ticket nextTicket = 1;
  std::map<Ticket, std::unique_ptr<Transfer>> transfers;  // not yet finished
  std::vector<Transfer*> waiting;                         // not yet in `multi`
  std::deque<Finished> finished;
  std::map<std::string, HostPace> hosts;

  explicit Engine(Downloader& owner) : owner(owner) {}
  ~Engine();

  CURL* takeEasy();
  void startHop(Transfer& t, const std::string& url);
  void addDueTransfers();
  int millisecondsToNextStart() const;
  bool run(const std::function<bool()>& done);
  void onDone(Transfer& t, CURLcode result);
  void finish(Transfer& t, Completion completion, long status = 0,
              std::optional<double> retryAfter = std::nullopt);
  void fail(Transfer& t, std::exception_ptr error) {
    Completion completion;
    completion.error = std::move(error);
    finish(t, std::move(completion));
  }
  void drop(Ticket ticket);
  std::optional<Finished> takeFinished(const std::function<bool(const Finished&)>& which);
};

size_t Downloader::Transfer::append(const char* data, size_t length) {
  lastActivity = Clock::now();
  try {
    if (!checkedStart && !startBody()) return 0;
    size += static_cast<std::int64_t>(length);
    if (size > kBodyLimit) {
      failure = MyError::Case::bodyTooLarge;
      return 0;
    }
    if (!keepBody) return length;
    if (head.size() < kHeadBytes) head.append(data, std::min(length, kHeadBytes - head.size()));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
    if (!file && size <= kInMemoryLimit) {
      bytes.insert(bytes.end(), begin, begin + length);
      return length;
    }
    if (!file) {
      file.emplace(spillDir);
      file->append(bytes);
      bytes = Bytes();
    }
    file->append({begin, length});
  } catch (const TempFile::MyError& error) {
    failure = MyError::Case::spillFailed;
    spillErrno = error.errnoValue;
    return 0;
  } catch (const std::bad_alloc&) {
    failure = MyError::Case::bodyTooLarge;
    return 0;
  }
  return length;
}

// Looks at the answer before its first body byte: only a 2xx body is kept,
// an HTML page where an image was asked for is refused unread, and a body
// announced as large goes to the file from its first byte (the length is only
// a hint; the limits are checked on the bytes that arrive). Returns false to
// stop the transfer.
bool Downloader::Transfer::startBody() {
  checkedStart = true;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  keepBody = status >= 200 && status <= 299;
  if (!keepBody) return true;
  const char* type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
  if (type != nullptr && isImageExtension(url.pathExtension()) && isHtmlContentType(type)) {
    failure = MyError::Case::htmlErrorPage;
    return false;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > kInMemoryLimit) {
    file.emplace(spillDir);
  } else if (announced > 0) {
    bytes.reserve(static_cast<size_t>(announced));
  }
  return true;
}

// The idle time-out restarts whenever bytes arrive, so a large file on a slow
// but live link is cut off only by the low-speed floor.
int Downloader::Transfer::onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                                     curl_off_t) {
  auto* t = static_cast<Transfer*>(self);
  if (interruptRequested()) {
    t->interrupted = true;
    return 1;
  }
  Clock::time_point now = Clock::now();
  if (received != t->lastReceived) {
    t->lastReceived = received;
    t->lastActivity = now;
  }
  if (now - t->lastActivity > t->engine->idleTimeout) {
    t->idleTimedOut = true;
    return 1;
  }
  return 0;
}

Downloader::Engine::~Engine() {
  for (auto& [ticket, t] : transfers) {
    if (t->easy != nullptr) {
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
    }
  }
  for (CURL* easy : idleEasies) curl_easy_cleanup(easy);
  if (multi != nullptr) curl_multi_cleanup(multi);
  curl_slist_free_all(ownHostHeaders);
  curl_slist_free_all(otherHostHeaders);
}

CURL* Downloader::Engine::takeEasy() {
  if (!idleEasies.empty()) {
    CURL* easy = idleEasies.back();
    idleEasies.pop_back();
    return easy;
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  long connectTimeoutMs = static_cast<long>(std::min(idleTimeout.count() * 1000.0, 2.0e9));
  long lowSpeedSeconds = static_cast<long>(std::clamp(std::ceil(idleTimeout.count()), 1.0, 1.0e6));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by curl, so that the configured headers
  // never reach another host.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(connectTimeoutMs, 1L));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kBodyLimit));
  // Decode a body a server compressed unasked (the "Accept-Encoding:" entry of
  // the header lists keeps the request from asking), so the limit counts
  // unpacked bytes and the saved file is the image itself.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  if (!owner.userAgent_.empty())
    curl_easy_setopt(easy, CURLOPT_USERAGENT, owner.userAgent_.c_str());
  // A reply without an HTTP status line comes back with code 0, which is
  // reported as invalidHTTPResponse rather than as a transport error.
  curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  return easy;
}

// Sets up the next request of `t` (the first, a redirect or a retry).
void Downloader::Engine::startHop(Transfer& t, const std::string& url) {
  t.hopOrigin = Origin::of(url).value_or(Origin{});
  t.resetBody();
  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER,
                   t.hopOrigin.sameHost(t.origin) ? ownHostHeaders : otherHostHeaders);
  const std::string& referer = owner.referer_;
  std::string origin = t.hopOrigin.text();
  curl_easy_setopt(easy, CURLOPT_REFERER,
                   referer == "none"     ? nullptr
                   : referer == "origin" ? origin.c_str()
                                         : referer.c_str());  // curl copies it
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  HostPace& pace = hosts[t.hopOrigin.key()];
  t.notBefore = std::max(
      t.notBefore, pace.lastStart + std::chrono::duration_cast<Clock::duration>(pace.interval));
  waiting.push_back(&t);
}

// Moves the waiting transfers whose time has come into the pool.
void Downloader::Engine::addDueTransfers() {
  Clock::time_point now = Clock::now();
  for (auto it = waiting.begin(); it != waiting.end();) {
    Transfer& t = **it;
    if (t.notBefore > now) {
      ++it;
      continue;
    }
    it = waiting.erase(it);
    if (t.announcedWait) {
      t.announcedWait = false;
      if (owner.onWait) owner.onWait(0);
    }
    t.hopStart = now;
    t.lastActivity = now;  // the time spent waiting is not idle time
    hosts[t.hopOrigin.key()].lastStart = now;
    curl_multi_add_handle(multi, t.easy);
  }
}

// How long the pool may sleep before a waiting transfer is due, at most one
// poll interval.
int Downloader::Engine::millisecondsToNextStart() const {
  long long wait = kPollMilliseconds;
  for (const Transfer* t : waiting) {
    auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(t->notBefore - Clock::now());
    wait = std::min<long long>(wait, std::max<long long>(untilDue.count(), 0));
  }
  return static_cast<int>(wait);
}

// Drives the transfers until `done()` holds. Returns false when the run was
// interrupted first.
bool Downloader::Engine::run(const std::function<bool()>& done) {
  while (!done()) {
    if (interruptRequested()) return false;
    addDueTransfers();
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      CURLcode result = message->data.result;
      curl_multi_remove_handle(multi, t->easy);
      onDone(*t, result);
    }
    if (done()) break;
    // A redirect or retry just queued starts without a sleep.
    int waitMs = millisecondsToNextStart();
    if (waitMs > 0) curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  return true;
}

namespace {

Downloader::TransportError transportError(CURLcode result) {
  using Case = Downloader::TransportError::Case;
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return {Case::timedOut, "時間切れ"};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {Case::cannotResolve, "名前を解決できない"};
    case CURLE_COULDNT_CONNECT:
      return {Case::cannotConnect, "接続できない"};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {Case::tls, "証明書を検証できない"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return {Case::tls, "TLSで接続できない"};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {Case::other, "接続が途中で切れた"};
    case CURLE_BAD_CONTENT_ENCODING:
      return {Case::other, "圧縮を展開できない"};
    default:
      return {Case::other, curl_easy_strerror(result)};
  }
}

Downloader::TransportError interruptedError() {
  return {Downloader::TransportError::Case::interrupted, "中断"};
}

}  // namespace

void Downloader::Engine::onDone(Transfer& t, CURLcode result) {
  using Case = MyError::Case;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (t.interrupted) {
    return fail(t, std::make_exception_ptr(interruptedError()));
  }
  if (t.failure) {
    return fail(t, std::make_exception_ptr(
                       MyError(*t.failure, *t.failure == Case::spillFailed ? t.spillErrno : 0)));
  }
  if (t.idleTimedOut) result = CURLE_OPERATION_TIMEDOUT;
  if (result == CURLE_FILESIZE_EXCEEDED) {
    return fail(t, std::make_exception_ptr(MyError(Case::bodyTooLarge)));
  }
  if (result == CURLE_WEIRD_SERVER_REPLY || (result == CURLE_OK && status == 0)) {
    return fail(t, std::make_exception_ptr(MyError(Case::invalidHTTPResponse)));
  }
  if (result != CURLE_OK) return fail(t, std::make_exception_ptr(transportError(result)));

  // A host that answered 429 before keeps the interval that worked since.
  HostPace& pace = hosts[t.hopOrigin.key()];
  if (status == 429) {
    pace.rateLimitedStart = t.hopStart;
  } else if (status != 503 && pace.rateLimitedStart) {
    pace.interval = std::max(pace.interval, Seconds(t.hopStart - *pace.rateLimitedStart));
    pace.rateLimitedStart.reset();
  }

  if (status >= 200 && status <= 299) {
    if (t.size == 0) return fail(t, std::make_exception_ptr(MyError(Case::emptyBody)));
    if (isImageExtension(t.url.pathExtension()) && looksLikeMarkup(t.head)) {
      return fail(t, std::make_exception_ptr(MyError(Case::htmlErrorPage)));
    }
    const char* type = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
    Completion completion;
    completion.body =
        DownloadedBody{std::move(t.bytes), std::move(t.file), t.size, type != nullptr ? type : ""};
    return finish(t, std::move(completion));
  }
  const char* location = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr &&
      (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)) {
    std::optional<Origin> target = Origin::of(location);
    if (!target || (target->scheme != "http" && target->scheme != "https")) {
      return fail(t, std::make_exception_ptr(TransportError(TransportError::Case::redirect,
                                                            "http(s)以外へのリダイレクト")));
    }
    if (++t.redirects > kMaxRedirects) {
      return fail(t, std::make_exception_ptr(
                         TransportError(TransportError::Case::redirect, "リダイレクトが多すぎる")));
    }
    return startHop(t, location);
  }
  if (status == 429 || status == 503) {
    curl_header* header = nullptr;
    std::optional<double> retryAfter;
    if (curl_easy_header(t.easy, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
      retryAfter = parseRetryAfter(header->value);
    }
    Completion completion;
    completion.rateLimited = true;
    completion.status = status;
    completion.retryAfter = retryAfter;
    completion.tryCount = t.tryCount;
    return finish(t, std::move(completion), status, retryAfter);
  }
  if (owner.retryableStatusCodes.contains(status)) {
    if (t.tryCount + 1 > owner.tryCountLimit) {
      return fail(t, std::make_exception_ptr(MyError(Case::tryCountLimitExceeded, status)));
    }
    ++t.tryCount;
    t.redirects = 0;
    return startHop(t, t.url.text());
  }
  fail(t, std::make_exception_ptr(MyError(Case::unacceptableStatusCode, status)));
}

void Downloader::Engine::finish(Transfer& t, Completion completion, long status,
                                std::optional<double> retryAfter) {
  completion.ticket = t.ticket;
  finished.push_back({std::move(completion), status, retryAfter, t.serial});
  idleEasies.push_back(t.easy);
  t.easy = nullptr;
  transfers.erase(t.ticket);
}

// Stops a transfer wherever it is; its result, if any, is dropped.
void Downloader::Engine::drop(Ticket ticket) {
  auto it = transfers.find(ticket);
  if (it != transfers.end()) {
    Transfer* t = it->second.get();
    std::erase(waiting, t);
    curl_multi_remove_handle(multi, t->easy);
    idleEasies.push_back(t->easy);
    transfers.erase(it);
  }
  std::erase_if(finished, [&](const Finished& f) { return f.completion.ticket == ticket; });
}

std::optional<Downloader::Engine::Finished> Downloader::Engine::takeFinished(
    const std::function<bool(const Finished&)>& which) {
  auto it = std::find_if(finished.begin(), finished.end(), which);
  if (it == finished.end()) return std::nullopt;
  Finished outcome = std::move(*it);
  finished.erase(it);
  return outcome;
}

Downloader::Downloader(const DownloadConfig& config)
    : tryCountLimit(config.tryCountLimit),
      referer_(config.referer),
      userAgent_(config.userAgent),
      engine_(std::make_unique<Engine>(*this)) {
  curlGlobalInitOnce();
  Engine& e = *engine_;
  if (std::isfinite(config.timeoutInterval) && config.timeoutInterval > 0) {
    e.idleTimeout = Seconds(config.timeoutInterval);
  }
  e.multi = curl_multi_init();
  curl_multi_setopt(e.multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // Image bytes gain nothing from transfer compression: never ask for it.
  e.otherHostHeaders = curl_slist_append(nullptr, "Accept-Encoding:");
  e.ownHostHeaders = curl_slist_append(nullptr, "Accept-Encoding:");
  for (const auto& [name, value] : config.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    e.ownHostHeaders = curl_slist_append(e.ownHostHeaders, line.c_str());
  }
  setMaxInFlight(static_cast<int>(std::clamp<std::int64_t>(config.parallelRequests, 1, 64)));
}

Downloader::~Downloader() = default;

void Downloader::setMaxInFlight(int n) {
  curl_multi_setopt(engine_->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                    static_cast<long>(std::max(n, 1)));
}

Downloader::Ticket Downloader::start(const Url& url, const std::filesystem::path& spillDir,
                                     bool serial, std::int64_t tryCount, Clock::duration delay) {
  Engine& e = *engine_;
  auto transfer = std::make_unique<Transfer>();
  Transfer& t = *transfer;
  t.engine = &e;
  t.ticket = e.nextTicket++;
  t.serial = serial;
  t.url = url;
  t.origin = Origin::of(url.text()).value_or(Origin{});
  t.spillDir = spillDir;
  t.tryCount = tryCount;
  t.notBefore = Clock::now() + delay;
  t.announcedWait = delay > Clock::duration::zero();
  t.easy = e.takeEasy();
  if (e.multi == nullptr || t.easy == nullptr) {
    if (t.easy != nullptr) e.idleEasies.push_back(t.easy);
    throw TransportError(TransportError::Case::other, "curl を初期化できない");
  }
  e.transfers.emplace(t.ticket, std::move(transfer));
  e.startHop(t, url.text());
  return t.ticket;
}

DownloadedBody Downloader::download(const Url& url, const std::filesystem::path& spillDir) {
  if (tryCountLimit < 1) throw MyError(MyError::Case::tryCountLimitExceeded);
  return awaitSerial(url, spillDir, start(url, spillDir, true, 1, {}), 1, 0);
}

DownloadedBody Downloader::downloadAfter(const Url& url, const std::filesystem::path& spillDir,
                                         const Completion& rateLimited) {
  std::int64_t tryCount = rateLimited.tryCount;
  int rateLimitedCount = 0;
  Ticket ticket = retryRateLimited(url, spillDir, rateLimited.status, rateLimited.retryAfter,
                                   tryCount, rateLimitedCount);
  return awaitSerial(url, spillDir, ticket, tryCount, rateLimitedCount);
}

DownloadedBody Downloader::awaitSerial(const Url& url, const std::filesystem::path& spillDir,
                                       Ticket ticket, std::int64_t tryCount,
                                       int rateLimitedCount) {
  Engine& e = *engine_;
  for (;;) {
    auto mine = [&](const Engine::Finished& f) { return f.completion.ticket == ticket; };
    if (!e.run([&] { return std::any_of(e.finished.begin(), e.finished.end(), mine); })) {
      e.drop(ticket);
      throw interruptedError();
    }
    Engine::Finished outcome = *e.takeFinished(mine);
    Completion& c = outcome.completion;
    if (c.error) std::rethrow_exception(c.error);
    if (!c.rateLimited) return std::move(*c.body);
    // Counted from the request's own retries of 500/502/504 too.
    tryCount = c.tryCount;
    ticket = retryRateLimited(url, spillDir, outcome.status, outcome.retryAfter, tryCount,
                              rateLimitedCount);
  }
}

Downloader::Ticket Downloader::retryRateLimited(const Url& url,
                                                const std::filesystem::path& spillDir,
                                                long status, std::optional<double> retryAfter,
                                                std::int64_t& tryCount, int& rateLimitedCount) {
  // Wait as the server asks (429 without a time: 1, 2, 4 s ...).
  double wait = retryAfter.value_or(0);
  if (!retryAfter && status == 429) wait = std::ldexp(1.0, rateLimitedCount);
  ++rateLimitedCount;
  if (wait > kMaxRetryAfterSeconds) throw MyError(MyError::Case::retryAfterTooLong, status);
  if (tryCount + 1 > tryCountLimit) throw MyError(MyError::Case::tryCountLimitExceeded, status);
  ++tryCount;
  if (wait > 0 && onWait) onWait(wait);
  return start(url, spillDir, true, tryCount,
               std::chrono::duration_cast<Clock::duration>(Seconds(wait)));
}

Downloader::Ticket Downloader::submit(const Url& url, const std::filesystem::path& spillDir) {
  if (tryCountLimit < 1) {
    Engine::Finished outcome;
    outcome.completion.ticket = engine_->nextTicket++;
    outcome.completion.error =
        std::make_exception_ptr(MyError(MyError::Case::tryCountLimitExceeded));
    Ticket ticket = outcome.completion.ticket;
    engine_->finished.push_back(std::move(outcome));
    return ticket;
  }
  return start(url, spillDir, false, 1, {});
}

std::optional<Downloader::Completion> Downloader::waitNext() {
  Engine& e = *engine_;
  auto isParallel = [](const Engine::Finished& f) { return !f.serial; };
  for (;;) {
    if (auto outcome = e.takeFinished(isParallel)) return std::move(outcome->completion);
    bool inFlight = std::any_of(e.transfers.begin(), e.transfers.end(),
                                [](const auto& entry) { return !entry.second->serial; });
    if (!inFlight) return std::nullopt;
    if (!e.run([&] { return std::any_of(e.finished.begin(), e.finished.end(), isParallel); })) {
      cancelAll();
      return std::nullopt;
    }
  }
}

void Downloader::cancel(Ticket ticket) { engine_->drop(ticket); }

void Downloader::cancelAll() {
  std::vector<Ticket> tickets;
  for (const auto& [ticket, t] : engine_->transfers) tickets.push_back(ticket);
  for (const Engine::Finished& f : engine_->finished) tickets.push_back(f.completion.ticket);
  for (Ticket ticket : tickets) engine_->drop(ticket);
}

std::string libcurlVersion() { return curl_version_info(CURLVERSION_NOW)->version; }

}  // namespace tovrin
