/*
 * Checks two helpers without any network: the mapping from a curl result code to a TransportError
 * case, and the building of a curl header list. A table pairs codes with cases, and one code
 * without a case of its own also shows that curl's message is kept.
 */
#include "net/curl_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

using Case = TransportError::Case;

TEST(CurlHandle, EachCurlFailureHasItsTransportCase) {
  const std::vector<std::pair<CURLcode, Case>> cases = {
      {CURLE_OPERATION_TIMEDOUT, Case::timedOut},
      {CURLE_COULDNT_RESOLVE_HOST, Case::cannotResolve},
      {CURLE_COULDNT_RESOLVE_PROXY, Case::cannotResolve},
      {CURLE_COULDNT_CONNECT, Case::cannotConnect},
      {CURLE_PEER_FAILED_VERIFICATION, Case::tlsVerify},
      {CURLE_SSL_CONNECT_ERROR, Case::tlsConnect},
      {CURLE_SSL_CACERT_BADFILE, Case::tlsConnect},
      {CURLE_RECV_ERROR, Case::connectionCut},
      {CURLE_PARTIAL_FILE, Case::connectionCut},
      {CURLE_HTTP2_STREAM, Case::connectionCut},
      {CURLE_BAD_CONTENT_ENCODING, Case::badEncoding},
      {CURLE_UNSUPPORTED_PROTOCOL, Case::other},
  };
  for (const auto& [code, kind] : cases) {
    SCOPED_TRACE(curl_easy_strerror(code));
    EXPECT_EQ(transportError(code).kind, kind);
  }
  // The cases without a name of their own keep curl's message.
  EXPECT_EQ(transportError(CURLE_UNSUPPORTED_PROTOCOL).detail,
            curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(CurlHandle, HeaderListHoldsEachLineInOrder) {
  // The middle entry has a name and no value, the form that makes libcurl leave out its own header
  // of that name, so it must pass through unchanged.
  curl_slist* list = newHeaderList({"A: 1", "Accept-Encoding:", "B: two"});
  std::vector<std::string> lines;
  for (curl_slist* item = list; item != nullptr; item = item->next) lines.push_back(item->data);
  curl_slist_free_all(list);
  EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "Accept-Encoding:", "B: two"}));
}

}  // namespace
}  // namespace tovrin
