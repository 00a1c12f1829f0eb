// The configuration record: groups whose field names are also the keys
// of the JSON configuration file (beside the executable, or in the user's
// XDG configuration folder; see platform/local_files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "address/url.h"
#include "net/download_settings.h"
#include "platform/image_format.h"

namespace tovrin {

struct Config {
  // The downloader's settings are the downloader's own record.
  using Downloader = DownloadSettings;
  struct DownloadTarget {
    std::vector<std::string> exts = defaultImageExtensions();  // priority order
    std::int64_t numRange_min = 1;
    std::int64_t numRange_max = 3000;

    bool operator==(const DownloadTarget&) const = default;
  };
  struct DownloadSave {
    Url directory;  // file URL of a folder, ending in "/"
    bool file_zeroPadding = true;
    std::int64_t file_zeroPadding_digitMin = 3;
    // The archive a finished series is packed into beside its folder: ""
    // for none, or "cbz".
    std::string archive;
    bool archive_keepFolder = false;  // the folder stays once its archive is whole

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
  // Optional group: absent, each key takes its default.
  struct Notification {
    bool progress = true;  // the live progress notification

    bool operator==(const Notification&) const = default;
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
  Notification notification;
  Z_developerOnly z_developerOnly;

  bool operator==(const Config&) const = default;
};

}  // namespace tovrin
