// The configuration file's JSON form: writing a Config with the shared
// encoder, and reading one back under strict rules (every key required but
// the optional ones, null counts as missing, unknown keys
// ignored, exact types).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/config_error.h"
#include "json/json_encoder.h"

namespace tovrin {

// What a configuration text gave: the record, and each value moved into its
// range. The two quality keys are the ones read this way: jpegEncode_quality
// 0 to 1, webpEncode_quality 0 to 100.
struct ConfigReading {
  Config config;
  std::vector<ConfigClamp> clamped;
};

// Pretty-printed, keys sorted. Throws the encoder's Error for values it
// refuses (a number that is not finite, a string that is not UTF-8).
std::string configToJson(const Config& config, const JsonEncoder& encoder);

// Whether `kind` names an archive downloadSave.archive may ask for: "" (none)
// or "cbz".
bool isArchiveKind(std::string_view kind);

// Throws ConfigDecodeError; never yields a partly filled record. `exts` is
// returned as written, not lower-cased. Integers are read exactly from
// their text: an integral value within 64 bits, however spelt (2, 2.0, 1e3).
// The optional keys of `downloader` (referer, userAgent, headers,
// cookiesFile, cookiesFromBrowser, parallelRequests) and the optional group
// `notification` keep their defaults when absent. Every key
// of `headers` must name a site (see net/site_match.h); an error names the
// key that does not and shows the expected form. Header values never appear
// in an error.
ConfigReading readConfigJson(std::string_view text);

// readConfigJson's record alone.
Config configFromJson(std::string_view text);

}  // namespace tovrin
