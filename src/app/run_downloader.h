// The run's one downloader, built from the configuration's downloader group
// with its secrets: the per-site headers and the cookies file, and a warning
// when a file holding them can be read by other users.
#pragma once

#include <filesystem>
#include <memory>

#include "config/config.h"
#include "log/activity_log.h"
#include "net/downloader.h"

namespace tovrin {

// Never throws for the secrets: a cookies file that gives no cookies is one
// `failure` record and the run goes on without cookies; a secret-holding
// file readable by the group or others is one `other` record naming it (its
// permissions are left as they are). `stop` ends its requests and waits;
// `clock` dates cookies and Retry-After.
std::unique_ptr<Downloader> makeRunDownloader(const Config& config,
                                              const std::filesystem::path& configFile,
                                              const ActivityLog& log, const RunStop& stop,
                                              const WallClock& clock);

}  // namespace tovrin
