#include "net/origin.h"

#include <curl/curl.h>

#include "platform/text.h"

namespace tovrin {
namespace {

std::string part(CURLU* parsed, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK) return "";
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<Origin> Origin::of(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    origin = Origin{part(parsed, CURLUPART_SCHEME, 0), asciiLowercase(part(parsed, CURLUPART_HOST, 0)),
                    part(parsed, CURLUPART_PORT, 0),
                    part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  }
  curl_url_cleanup(parsed);
  return origin;
}

}  // namespace tovrin
