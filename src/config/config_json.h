// The configuration file's JSON form: writing a Config with the shared
// encoder, and reading one back under strict rules (every key required but
// the optional downloader settings, null counts as missing, unknown keys
// ignored, exact types).
#pragma once

#include <cstdint>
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
    invalidValue,     // an optional setting outside what it allows
  };
  // `path` names the key, as "downloadTarget.exts"; `detail` says more.
  ConfigDecodeError(Case kind, std::string path, const std::string& detail);

  Case kind;
  std::string path;
};

// Pretty-printed, keys sorted. Throws the encoder's Error for values it
// refuses (a number that is not finite, a string that is not UTF-8).
std::string configToJson(const Config& config, const JsonEncoder& encoder);

// The most requests downloader.parallelRequests may put in flight.
constexpr std::int64_t kMaxParallelRequests = 64;

// Throws ConfigDecodeError; never yields a partly filled record. `exts` is
// returned as written, not lower-cased. Integers are read exactly from
// their text: an integral value within 64 bits, however spelt (2, 2.0, 1e3).
// The optional keys of `downloader` (referer, userAgent, headers,
// cookiesFile, parallelRequests) keep their defaults when absent. Every key
// of `headers` must name a site (see net/site_match.h); an error names the
// key that does not and shows the expected form. Header values never appear
// in an error.
Config configFromJson(std::string_view text);

}  // namespace tovrin
