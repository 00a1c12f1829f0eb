// Keys of the configuration file that no setting reads: named, with the
// nearest known key as a suggestion, so that a misspelt key is not ignored
// in silence. They stay warnings: a newer version's keys must still read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

struct UnknownKey {
  std::string path;                       // as "downloader.parallelRequest"
  std::optional<std::string> suggestion;  // as "downloader.parallelRequests"

  // "downloader.parallelRequest is not a setting; did you mean
  // downloader.parallelRequests?"
  std::string plainWords() const;
  bool operator==(const UnknownKey&) const = default;
};

// Every key of the JSON text `fileText` that is not a setting, in document
// order (keys sorted within an object). Nothing for a text that is not a
// JSON object: that mistake is reported by the reading itself. The site
// keys under downloader.headers and the header names below them are the
// user's own and never unknown.
std::vector<UnknownKey> unknownConfigKeys(const std::string& fileText);

// The unknown keys of `configFile`, one line each, led by the file's path
// and safe to print on a terminal. Nothing when the file cannot be read.
std::vector<std::string> unknownKeyLines(const std::filesystem::path& configFile);

// The number of single-character edits that turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b);

}  // namespace tovrin
