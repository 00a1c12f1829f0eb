// What can be saved of a queue file that no longer decodes: a copy of its
// text kept beside it, and the image URLs that still stand whole in it.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "address/url.h"
#include "text/bytes.h"

namespace tovrin {

// Every complete http(s) URL string of `text` (one that stands whole
// between JSON string quotes), in order of first appearance, each once.
std::vector<Url> queueSalvagedUrls(const std::string& text);

// Writes `bytes` to a new file `<queueFile>.unreadable-<local time>`
// (with "-1", "-2", ... added when that name is taken), synced, 0600.
// Returns its path; throws LockedFileError.
std::filesystem::path queueKeepAside(const std::filesystem::path& queueFile, const Bytes& bytes,
                                     std::time_t when);

}  // namespace tovrin
