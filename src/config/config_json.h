// The configuration file's JSON form: writing a Config with the shared
// encoder, and reading one back under strict rules (every key required,
// null counts as missing, unknown keys ignored, exact types).
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/error.h"
#include "platform/json_encoder.h"

namespace tovrin {

class ConfigDecodeError : public Error {
 public:
  enum class Case {
    notJson,          // not JSON text at all
    keyMissing,       // a required key is absent or null
    typeMismatch,     // a value of the wrong JSON type or out of range
    directoryNotUrl,  // downloadSave.directory does not parse as a URL
  };
  // `path` names the key, as "downloadTarget.exts"; `detail` says more.
  ConfigDecodeError(Case kind, std::string path, const std::string& detail);

  Case kind;
  std::string path;
};

// Pretty-printed, keys sorted. Throws the encoder's Error for values it
// refuses (a number that is not finite, a string that is not UTF-8).
std::string configToJson(const Config& config, const JsonEncoder& encoder);

// Throws ConfigDecodeError; never yields a partly filled record. `exts` is
// returned as written, not lower-cased.
Config configFromJson(std::string_view text);

}  // namespace tovrin
