// Loading the run's configuration at start-up: the file beside the
// executable when it reads, otherwise the defaults, which are saved as the
// new file when none existed.
#pragma once

#include <string>

#include "platform/local_url.h"
#include "config/config.h"
#include "log/activity_log.h"
#include "platform/json_encoder.h"
#include "platform/notifier.h"
#include "platform/url.h"

namespace tovrin {

// The folder executableName + "_dl" in the user's desktop folder (the XDG
// desktop folder, else ~/Desktop), as a folder URL ending in "/".
Url defaultDownloadDirectory(const std::string& executableName);

// Every field at its default, `directory` from defaultDownloadDirectory.
Config defaultConfig(const std::string& executableName);

// Never throws. An unreadable or undecodable file is logged (category
// unexpected) and the defaults are used; a missing file is created with the
// defaults, and a failed save is shown as a notification.
Config configInit(const LocalUrl& localUrl, const JsonEncoder& jsonEncoder, const ActivityLog& log,
                  Notifier& notifier);

}  // namespace tovrin
