// The mistakes a configuration file can hold, and how each is told: the
// log's terse description, and plain words for the person editing the file.
#pragma once

#include <string>

#include "platform/error.h"

namespace tovrin {

class ConfigDecodeError : public Error {
 public:
  using Case = ErrorCase;
  // `kind`: notJson (not JSON text at all), keyMissing (a required key is
  // absent or null), typeMismatch (a value of the wrong JSON type or out of
  // range), directoryNotUrl (downloadSave.directory does not parse as a URL)
  // or invalidValue (an optional setting outside what it allows).
  // `path` names the key, as "downloadTarget.exts"; `detail` says more;
  // `found` names the JSON type of a value of the wrong type.
  ConfigDecodeError(Case kind, std::string path, const std::string& detail,
                    const std::string& found = "");

  // The mistake in plain words for the person editing the file, led by
  // the key's path: "downloader.tryCountLimit must be an integer within 64
  // bits, not a string". description() stays the log's wording.
  std::string plainWords() const { return plainWords_; }

  std::string path;

 private:
  std::string plainWords_;
};

// A number outside the range its key allows, read as the nearest end of the
// range, so that one slip does not cost the rest of the file.
struct ConfigClamp {
  std::string path;  // as "formatConvert.webpEncode_quality"
  double given = 0;
  double used = 0;
  double min = 0;
  double max = 0;

  // "formatConvert.webpEncode_quality is 150, outside 0 to 100; 100 is used"
  std::string plainWords() const;
  bool operator==(const ConfigClamp&) const = default;
};

}  // namespace tovrin
