// The settings a series' download, its walk and its conversion work with,
// each job its own: taken from the configuration once at start-up, so that
// no job reads the configuration itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"

namespace tovrin {

// What the walk down a series uses.
struct WalkSettings {
  // Large bodies wait here until they are linked into their series folder:
  // the download directory, on the same filesystem.
  std::filesystem::path spillDir;
  std::int64_t numMin = 1;  // the last number walked
};

// What converting a series uses.
struct ConversionSettings {
  bool auto_ = true;   // the pages convert at all
  std::string force;   // the target's extension; "" for the earliest of `exts` saved
  std::vector<std::string> exts;  // the configured extensions, in order
  // With the target known before the walk, pages convert while it goes on;
  // off, every page converts after it.
  bool duringWalk = true;
};

// What the download of one series uses, its walk's and its conversion's
// settings among them.
struct SeriesSettings {
  std::filesystem::path directory;  // the download directory
  // Each series in a time-stamped folder of its own below `directory`;
  // off (a developer's setting), every series in `directory` itself.
  bool timestampFolder = true;
  std::int64_t numMax = 3000;  // the highest number a copied address may have
  bool zeroPadding = true;     // saved names' numbers padded with zeros,
  std::int64_t zeroPaddingDigitMin = 3;  // to at least this many digits
  std::string archive;  // what a finished series is packed into: "" for none, or "cbz"
  bool archiveKeepFolder = false;  // the folder stays once its archive is whole
  WalkSettings walk;
  ConversionSettings conversion;
};

// The settings of `config`; `convertDuringWalk` off converts every page
// after its walk.
SeriesSettings seriesSettings(const Config& config, bool convertDuringWalk);

}  // namespace tovrin
