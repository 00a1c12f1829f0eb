#include "config/config_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace tovrin {
namespace {

using nlohmann::json;
using Case = ConfigDecodeError::Case;

std::string caseName(Case kind) {
  switch (kind) {
    case Case::notJson:
      return "not JSON";
    case Case::keyMissing:
      return "key missing";
    case Case::typeMismatch:
      return "wrong type";
    case Case::directoryNotUrl:
      return "not a URL";
  }
  return "unknown";
}

// The double whose shortest decimal spelling is that of `value`, so that
// 0.7f is written as 0.7 and not as 0.699999988079071.
double floatAsWritten(float value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text - 1, value);
  *result.ptr = '\0';
  return std::strtod(text, nullptr);
}

json toJson(const Config& c) {
  return {
      {"downloader",
       {{"timeoutInterval", c.downloader.timeoutInterval},
        {"tryCountLimit", c.downloader.tryCountLimit}}},
      {"downloadTarget",
       {{"exts", c.downloadTarget.exts},
        {"numRange_min", c.downloadTarget.numRange_min},
        {"numRange_max", c.downloadTarget.numRange_max}}},
      {"downloadSave",
       {{"directory", c.downloadSave.directory.text()},
        {"file_zeroPadding", c.downloadSave.file_zeroPadding},
        {"file_zeroPadding_digitMin", c.downloadSave.file_zeroPadding_digitMin}}},
      {"formatConvert",
       {{"jpegEncode_quality", floatAsWritten(c.formatConvert.jpegEncode_quality)},
        {"webpEncode_quality", floatAsWritten(c.formatConvert.webpEncode_quality)},
        {"cgImageNormalize_isOn", c.formatConvert.cgImageNormalize_isOn}}},
      {"convertable", {{"auto", c.convertable.auto_}, {"force", c.convertable.force}}},
      {"z_developerOnly",
       {{"downloadFolder_notCreateTimestampFolder",
         c.z_developerOnly.downloadFolder_notCreateTimestampFolder}}},
  };
}

// Reads the members of one JSON object; `path` names it in errors.
class ObjectReader {
 public:
  ObjectReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) mismatch(path_, "an object");
  }

  ObjectReader group(const std::string& key) const { return {member(key), pathOf(key)}; }

  double number(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_number()) mismatch(pathOf(key), "a number");
    return value.get<double>();
  }

  std::int64_t integer(const std::string& key) const {
    const json& value = member(key);
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return value.get<std::int64_t>();
    } else if (value.is_number_integer()) {
      return value.get<std::int64_t>();
    } else if (value.is_number_float()) {
      // An integral value spelt with a fraction or exponent (2.0, 1e3) counts.
      double d = value.get<double>();
      if (std::isfinite(d) && d == std::trunc(d) && d >= -0x1p63 && d < 0x1p63)
        return static_cast<std::int64_t>(d);
    }
    mismatch(pathOf(key), "an integer within 64 bits");
  }

  float float32(const std::string& key) const {
    const json& value = member(key);
    if (value.is_number()) {
      double d = value.get<double>();
      // Below this magnitude a double rounds to a finite float.
      constexpr double kLimit = 0x1.ffffffp127;
      if (std::isfinite(d) && std::abs(d) < kLimit) {
        constexpr double kMax = std::numeric_limits<float>::max();
        return static_cast<float>(std::abs(d) > kMax ? std::copysign(kMax, d) : d);
      }
    }
    mismatch(pathOf(key), "a number within the 32-bit floating-point range");
  }

  bool boolean(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_boolean()) mismatch(pathOf(key), "true or false");
    return value.get<bool>();
  }

  std::string string(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_string()) mismatch(pathOf(key), "a string");
    return value.get<std::string>();
  }

  std::vector<std::string> strings(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_array()) mismatch(pathOf(key), "an array of strings");
    std::vector<std::string> out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) mismatch(pathOf(key) + "[" + std::to_string(i) + "]", "a string");
      out.push_back(value[i].get<std::string>());
    }
    return out;
  }

  Url url(const std::string& key) const {
    std::string text = string(key);
    auto url = Url::parse(text);
    if (!url) throw ConfigDecodeError(Case::directoryNotUrl, pathOf(key), text);
    return *url;
  }

 private:
  std::string pathOf(const std::string& key) const {
    return path_.empty() ? key : path_ + "." + key;
  }

  const json& member(const std::string& key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
      throw ConfigDecodeError(Case::keyMissing, pathOf(key), "required");
    }
    return *it;
  }

  [[noreturn]] static void mismatch(const std::string& path, const std::string& expected) {
    throw ConfigDecodeError(Case::typeMismatch, path, "expected " + expected);
  }

  const json& object_;
  std::string path_;
};

}  // namespace

ConfigDecodeError::ConfigDecodeError(Case kind, std::string path, const std::string& detail)
    : Error(caseName(kind) + (path.empty() ? "" : " at " + path) + ": " + detail),
      kind(kind),
      path(std::move(path)) {}

std::string configToJson(const Config& config, const JsonEncoder& encoder) {
  return encoder.encode(toJson(config));
}

Config configFromJson(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
    // The parser quotes the bytes it stopped at, which need not be UTF-8.
    throw ConfigDecodeError(Case::notJson, "", replaceInvalidUtf8(e.what()));
  }
  ObjectReader top(root, "");
  Config c;

  ObjectReader downloader = top.group("downloader");
  c.downloader.timeoutInterval = downloader.number("timeoutInterval");
  c.downloader.tryCountLimit = downloader.integer("tryCountLimit");

  ObjectReader target = top.group("downloadTarget");
  c.downloadTarget.exts = target.strings("exts");
  c.downloadTarget.numRange_min = target.integer("numRange_min");
  c.downloadTarget.numRange_max = target.integer("numRange_max");

  ObjectReader save = top.group("downloadSave");
  c.downloadSave.directory = save.url("directory");
  c.downloadSave.file_zeroPadding = save.boolean("file_zeroPadding");
  c.downloadSave.file_zeroPadding_digitMin = save.integer("file_zeroPadding_digitMin");

  ObjectReader convert = top.group("formatConvert");
  c.formatConvert.jpegEncode_quality = convert.float32("jpegEncode_quality");
  c.formatConvert.webpEncode_quality = convert.float32("webpEncode_quality");
  c.formatConvert.cgImageNormalize_isOn = convert.boolean("cgImageNormalize_isOn");

  ObjectReader convertable = top.group("convertable");
  c.convertable.auto_ = convertable.boolean("auto");
  c.convertable.force = convertable.string("force");

  ObjectReader developer = top.group("z_developerOnly");
  c.z_developerOnly.downloadFolder_notCreateTimestampFolder =
      developer.boolean("downloadFolder_notCreateTimestampFolder");
  return c;
}

}  // namespace tovrin
