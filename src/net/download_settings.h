// The downloader's settings, as the configuration's "downloader" group holds
// them and as the Downloader and its transfer pool use them: one record from
// the file to the requests.
#pragma once

#include <cstdint>
#include <string>

#include "net/site_match.h"

namespace tovrin {

// The most requests parallelRequests may put in flight to a host at once.
constexpr std::int64_t kMaxParallelRequests = 64;

struct DownloadSettings {
  double timeoutInterval = 10.0;  // seconds without data (and the low-speed window)
  std::int64_t tryCountLimit = 2;
  // Optional keys: absent from a file, they keep these defaults.
  std::string referer = "origin";  // "origin", "none" or an absolute http(s) URL
  std::string userAgent = "tovrin/" TOVRIN_VERSION;  // "" sends none
  // Extra request headers by site key ("https://img.example.com",
  // "http://*.example.org:8080"): each request, redirects included, carries
  // the headers of the keys that match its own address only. Keys must parse
  // (parseSiteKey); the values are secrets, never logged, shown or put in an
  // error.
  HeadersBySite headers;
  // Requests in flight to a host at once, 1 to kMaxParallelRequests. The
  // configuration's reading is the one place that checks it (it refuses
  // any other value); the downloader and the walk take it as it is.
  std::int64_t parallelRequests = 4;
  // A cookies file in the Netscape format, read once and never written:
  // "" for none, an absolute path, or one starting with "~/".
  std::string cookiesFile;
  // The browser whose cookies are sent, as BROWSER or BROWSER:PROFILE
  // ("firefox", "chromium:Profile 1", "firefox:~/ff/x.default"); "" for none.
  std::string cookiesFromBrowser;

  bool operator==(const DownloadSettings&) const = default;
};

}  // namespace tovrin
