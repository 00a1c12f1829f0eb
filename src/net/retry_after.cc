/*
 * Trims the value, then reads it as seconds if it is all digits and otherwise as a date measured
 * against `now`.
 */
#include "net/retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tovrin {

std::optional<double> parseRetryAfter(std::string value, std::int64_t now) {
  value.erase(value.find_last_not_of(" \t\r\n") + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // Longer numbers become 1e9 unparsed, since std::stod throws on one too large for a double.
    return value.size() > 9 ? 1e9 : std::stod(value);
  }
  time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::max(0.0, std::difftime(when, static_cast<time_t>(now)));
}

}  // namespace tovrin
