#include "net/curl_handle.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "net/transfer_result.h"

namespace tovrin {
namespace {

// A transfer slower than this over the time-out interval fails like a time-out.
constexpr long kLowSpeedBytesPerSecond = 1024;

}  // namespace

void curlGlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_slist* newHeaderList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) list = curl_slist_append(list, line.c_str());
  return list;
}

TransportError transportError(CURLcode result) {
  using Case = TransportError::Case;
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError(Case::timedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError(Case::cannotResolve);
    case CURLE_COULDNT_CONNECT:
      return TransportError(Case::cannotConnect);
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransportError(Case::tlsVerify);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return TransportError(Case::tlsConnect);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportError(Case::connectionCut);
    case CURLE_BAD_CONTENT_ENCODING:
      return TransportError(Case::badEncoding);
    default:
      return TransportError(Case::other, curl_easy_strerror(result));
  }
}

CURL* newEasyHandle(std::chrono::duration<double> idleTimeout, const std::string& userAgent,
                    curl_write_callback onBody, curl_xferinfo_callback onProgress) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  long connectTimeoutMs = static_cast<long>(std::min(idleTimeout.count() * 1000.0, 2.0e9));
  long lowSpeedSeconds = static_cast<long>(std::clamp(std::ceil(idleTimeout.count()), 1.0, 1.0e6));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by curl, so that each hop carries the
  // configured headers of its own site only.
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
  if (!userAgent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  }
  // A reply without an HTTP status line comes back with code 0, which is
  // reported as invalidHTTPResponse rather than as a transport error.
  curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  return easy;
}

}  // namespace tovrin
