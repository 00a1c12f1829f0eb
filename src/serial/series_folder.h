// The folder a series is saved in: the name each number's file gets, its
// collision suffix, the whole-file write, and which of the folder's files
// belong to which number when a cut-short series is taken up again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/downloaded_body.h"
#include "serial/num_split.h"
#include "serial/series_url.h"

namespace tovrin {

class SeriesFolder {
 public:
  struct Naming {
    FileNameSplit name;  // the copied file name around its number
    bool file_zeroPadding = true;  // pad to the copied width or digitMin, whichever is wider
    std::int64_t file_zeroPadding_digitMin = 3;
    // The longest extension a file here may get, saved or converted; a
    // long name is shortened to leave room for it.
    size_t extMax = 0;
  };

  SeriesFolder(std::filesystem::path path, Naming naming);

  const std::filesystem::path& path() const { return path_; }
  void moveTo(std::filesystem::path path) { path_ = std::move(path); }

  // The path the next file of `element` would be saved at. Creates the folder.
  std::filesystem::path saveUrlWithSuffix(const NewUrlElement& element) const;
  // Saves `body` whole under the first free name for `element`, never
  // replacing a file, and returns its path; bytes in memory stay in `body`.
  // Creates the folder. Throws Error when the file cannot be written; no
  // file is left then.
  std::filesystem::path save(const NewUrlElement& element, DownloadedBody& body) const;

  // The folder's files by the number whose saved name they bear, from
  // `numMin` to `numMax`, each number's files sorted.
  std::map<std::int64_t, std::vector<std::filesystem::path>> savedFiles(std::int64_t numMin,
                                                                          std::int64_t numMax) const;

 private:
  // A saved file's name before its collision suffix: `base` + "." + `ext`.
  struct SaveName {
    std::string base;
    std::string ext;
  };
  SaveName saveNameMake(const NewUrlElement& element) const;
  // The number from `numMin` to `numMax` whose saved name, before any
  // collision suffix, is `stem`.
  std::optional<std::int64_t> savedStemNum(const std::string& stem, std::int64_t numMin,
                                           std::int64_t numMax) const;

  std::filesystem::path path_;
  Naming naming_;
};

}  // namespace tovrin
