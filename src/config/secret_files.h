// The files that hold the run's secrets: the configuration file when it sets
// request headers or a cookies file, and the cookies file itself.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace tovrin {

// The downloader.cookiesFile setting as a path: "~/" stands for the user's
// home folder. Empty for "".
std::filesystem::path cookiesFilePath(std::string_view setting);

// The secret-holding files whose permission bits let the group or others
// read them: the configuration file first, then the cookies file. Empty
// when the configuration holds no secret. Files that cannot be looked at are
// left out; nothing is changed.
std::vector<std::filesystem::path> secretFilesReadableByOthers(
    const Config& config, const std::filesystem::path& configFile);

}  // namespace tovrin
