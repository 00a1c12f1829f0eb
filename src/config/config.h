// The configuration record: six groups whose field names are also the keys
// of the JSON configuration file beside the executable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/site_match.h"
#include "platform/url.h"

namespace tovrin {

struct Config {
  struct Downloader {
    double timeoutInterval = 10.0;  // seconds
    std::int64_t tryCountLimit = 2;
    // Optional keys: absent from a file, they keep these defaults.
    std::string referer = "origin";  // "origin", "none" or an absolute http(s) URL
    std::string userAgent = "tovrin/" TOVRIN_VERSION;
    // Extra request headers by site key ("https://img.example.com",
    // "http://*.example.org:8080"), sent only to requests of that site; the
    // values are secrets and are never logged or shown.
    HeadersBySite headers;
    std::int64_t parallelRequests = 4;  // requests in flight to the host at once
    // A cookies file in the Netscape format, read once and never written:
    // "" for none, an absolute path, or one starting with "~/".
    std::string cookiesFile;

    bool operator==(const Downloader&) const = default;
  };
  struct DownloadTarget {
    std::vector<std::string> exts = {"webp", "jpg", "png", "gif"};  // priority order
    std::int64_t numRange_min = 1;
    std::int64_t numRange_max = 3000;

    bool operator==(const DownloadTarget&) const = default;
  };
  struct DownloadSave {
    Url directory;  // file URL of a folder, ending in "/"
    bool file_zeroPadding = true;
    std::int64_t file_zeroPadding_digitMin = 3;

    bool operator==(const DownloadSave&) const = default;
  };
  struct FormatConvert {
    float jpegEncode_quality = 0.7f;   // 0.0 to 1.0
    float webpEncode_quality = 80.0f;  // 0 to 100
    bool normalize_isOn = true;  // stored as "cgImageNormalize_isOn"

    bool operator==(const FormatConvert&) const = default;
  };
  struct Convertable {
    bool auto_ = true;  // JSON key "auto"
    std::string force;

    bool operator==(const Convertable&) const = default;
  };
  struct Z_developerOnly {
    bool downloadFolder_notCreateTimestampFolder = false;

    bool operator==(const Z_developerOnly&) const = default;
  };

  Downloader downloader;
  DownloadTarget downloadTarget;
  DownloadSave downloadSave;
  FormatConvert formatConvert;
  Convertable convertable;
  Z_developerOnly z_developerOnly;

  bool operator==(const Config&) const = default;
};

}  // namespace tovrin
