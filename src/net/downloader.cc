#include "net/downloader.h"

#include "platform/interrupt.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;

// The wait for data when the configured time-out is not a positive number.
constexpr double kDefaultTimeoutSeconds = 60.0;
// A Content-Length is only a hint; a lying server must not make us reserve
// more than this up front.
constexpr curl_off_t kReserveMax = curl_off_t{256} << 20;

std::string caseText(Downloader::MyError::Case kind, std::int64_t statusCode) {
  switch (kind) {
    case Downloader::MyError::Case::unacceptableStatusCode:
      return "HTTP " + std::to_string(statusCode);
    case Downloader::MyError::Case::tryCountLimitExceeded:
      return "tryCountLimitExceeded";
    case Downloader::MyError::Case::invalidHTTPResponse:
      return "invalidHTTPResponse";
    case Downloader::MyError::Case::emptyBody:
      return "emptyBody";
    default:
      return "unknown";
  }
}

void curlGlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Downloader::MyError::MyError(Case kind, std::int64_t statusCode)
    : Error(caseText(kind, statusCode)), kind(kind), statusCode(statusCode) {}

Downloader::TransportError::TransportError(Case kind, const std::string& description)
    : Error(description), kind(kind) {}

struct Downloader::Multi {};

DownloadedBody Downloader::download(const Url& url, const std::filesystem::path&) {
  DownloadedBody body;
  body.bytes = download(url);
  body.size = static_cast<std::int64_t>(body.bytes.size());
  return body;
}

Downloader::Ticket Downloader::submit(const Url&, const std::filesystem::path&) {
  throw TransportError(TransportError::Case::other, "not yet");
}
std::optional<Downloader::Completion> Downloader::waitNext() { return std::nullopt; }
void Downloader::cancel(Ticket) {}
void Downloader::cancelAll() {}
void Downloader::setMaxInFlight(int) {}

// One easy handle for the whole run, so connections are reused between calls.
struct Downloader::Session {
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::chrono::duration<double> idleTimeout{kDefaultTimeoutSeconds};

  // State of the request in flight.
  Bytes body;
  bool bodyReserved = false;
  Clock::time_point lastActivity;
  curl_off_t lastReceived = 0;
  bool idleTimedOut = false;
  bool outOfMemory = false;

  void requestStart() {
    body.clear();
    bodyReserved = false;
    lastActivity = Clock::now();
    lastReceived = 0;
    idleTimedOut = false;
    outOfMemory = false;
    errorBuffer[0] = '\0';
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* session = static_cast<Session*>(self);
    size_t length = size * count;
    session->lastActivity = Clock::now();
    try {
      if (!session->bodyReserved) {
        session->bodyReserved = true;
        curl_off_t expected = -1;
        curl_easy_getinfo(session->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (expected > 0)
          session->body.reserve(static_cast<size_t>(std::min(expected, kReserveMax)));
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      session->body.insert(session->body.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
      session->outOfMemory = true;
      return 0;  // makes curl stop the transfer
    }
    return length;
  }

  static size_t onHeader(char*, size_t size, size_t count, void* self) {
    static_cast<Session*>(self)->lastActivity = Clock::now();
    return size * count;
  }

  // The time-out restarts whenever bytes arrive, so a large file on a slow
  // but live link is never cut off.
  static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    if (interruptRequested()) return 1;  // the run was asked to stop
    auto* session = static_cast<Session*>(self);
    Clock::time_point now = Clock::now();
    if (received != session->lastReceived) {
      session->lastReceived = received;
      session->lastActivity = now;
    }
    if (now - session->lastActivity > session->idleTimeout) {
      session->idleTimedOut = true;
      return 1;
    }
    return 0;
  }
};

Downloader::Downloader(const DownloadConfig& config)
    : tryCountLimit(config.tryCountLimit), session_(std::make_unique<Session>()) {
  curlGlobalInitOnce();
  Session& s = *session_;
  if (std::isfinite(config.timeoutInterval) && config.timeoutInterval > 0) {
    s.idleTimeout = std::chrono::duration<double>(config.timeoutInterval);
  }
  s.easy = curl_easy_init();
  if (s.easy == nullptr) return;  // every download then reports a transport error
  long connectTimeoutMs = static_cast<long>(std::min(s.idleTimeout.count() * 1000.0, 2.0e9));
  CURL* easy = s.easy;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(connectTimeoutMs, 1L));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "tovrin");
  // A reply without an HTTP status line comes back with code 0, which is
  // reported as invalidHTTPResponse rather than as a transport error.
  curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Session::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Session::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Session::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

Downloader::~Downloader() {
  if (session_->easy != nullptr) curl_easy_cleanup(session_->easy);
}

Bytes Downloader::download(const Url& url) {
  if (tryCountLimit < 1) throw MyError(MyError::Case::tryCountLimitExceeded);
  Session& s = *session_;
  if (s.easy == nullptr) throw TransportError(TransportError::Case::other, "curl_easy_init failed");
  for (std::int64_t tryCount = 1;; ++tryCount) {
    s.requestStart();
    curl_easy_setopt(s.easy, CURLOPT_URL, url.text().c_str());
    CURLcode result = curl_easy_perform(s.easy);
    if (result == CURLE_WEIRD_SERVER_REPLY) throw MyError(MyError::Case::invalidHTTPResponse);
    if (result != CURLE_OK) {
      if (s.idleTimedOut) {
        char text[96];
        std::snprintf(text, sizeof text, "Operation timed out: no data for %g seconds",
                      s.idleTimeout.count());
        throw TransportError(TransportError::Case::timedOut, text);
      }
      if (s.outOfMemory) throw TransportError(TransportError::Case::other, "Out of memory for the response body");
      throw TransportError(TransportError::Case::other, s.errorBuffer[0] != '\0' ? s.errorBuffer : curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) throw MyError(MyError::Case::invalidHTTPResponse);
    if (status >= 200 && status <= 299) {
      if (s.body.empty()) throw MyError(MyError::Case::emptyBody);
      Bytes body = std::move(s.body);
      s.body = Bytes();
      return body;
    }
    if (!retryableStatusCodes.contains(status)) {
      throw MyError(MyError::Case::unacceptableStatusCode, status);
    }
    if (tryCount + 1 > tryCountLimit) throw MyError(MyError::Case::tryCountLimitExceeded);
  }
}

}  // namespace tovrin
