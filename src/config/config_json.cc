#include "config/config_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "catalogue/messages.h"
#include "config/json_number_texts.h"
#include "text/text.h"

namespace tovrin {
namespace {

using nlohmann::json;
using Case = ConfigDecodeError::Case;

// How a value of the wrong type is named in plain words. A number is
// quoted; a string never is, as it may be a secret such as a header value.
std::string foundValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return configWords::kString;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::array:
      return configWords::kArray;
    case nlohmann::json::value_t::object:
      return configWords::kObject;
    case nlohmann::json::value_t::null:
      return configWords::kNull;
    default:
      return value.is_number() ? value.dump() : "";
  }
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
        {"tryCountLimit", c.downloader.tryCountLimit},
        {"referer", c.downloader.referer},
        {"userAgent", c.downloader.userAgent},
        {"headers", c.downloader.headers},
        {"cookiesFile", c.downloader.cookiesFile},
        {"cookiesFromBrowser", c.downloader.cookiesFromBrowser},
        {"parallelRequests", c.downloader.parallelRequests}}},
      {"downloadTarget",
       {{"exts", c.downloadTarget.exts},
        {"numRange_min", c.downloadTarget.numRange_min},
        {"numRange_max", c.downloadTarget.numRange_max}}},
      {"downloadSave",
       {{"directory", c.downloadSave.directory.text()},
        {"file_zeroPadding", c.downloadSave.file_zeroPadding},
        {"file_zeroPadding_digitMin", c.downloadSave.file_zeroPadding_digitMin},
        {"archive", c.downloadSave.archive},
        {"archive_keepFolder", c.downloadSave.archive_keepFolder}}},
      {"formatConvert",
       {{"jpegEncode_quality", floatAsWritten(c.formatConvert.jpegEncode_quality)},
        {"webpEncode_quality", floatAsWritten(c.formatConvert.webpEncode_quality)},
        {"cgImageNormalize_isOn", c.formatConvert.normalize_isOn}}},
      {"convertable", {{"auto", c.convertable.auto_}, {"force", c.convertable.force}}},
      {"notification", {{"progress", c.notification.progress}}},
      {"z_developerOnly",
       {{"downloadFolder_notCreateTimestampFolder",
         c.z_developerOnly.downloadFolder_notCreateTimestampFolder}}},
  };
}

// A header name is an HTTP token: letters, digits and !#$%&'*+-.^_`|~.
bool isHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// A header value ends at a line break, and a NUL ends it early.
bool isHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The new form of downloader.headers, shown where a file holds another.
const std::string kSiteHeadersForm = R"({"https://img.example.com": {"Cookie": "…"}})";

// A key of the file as JSON text (quotes and controls escaped, at most 80
// characters), fit to name it in an error.
std::string quotedKey(const std::string& key) {
  constexpr size_t kMaxShown = 80;
  std::string shown = json(key.substr(0, kMaxShown))
                          .dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
  return key.size() > kMaxShown ? shown.insert(shown.size() - 1, "…") : shown;
}

// What a value must be, as the detail of an error; the plain words turn
// "expected" into "must be".
std::string expected(std::string_view what) { return "expected " + std::string(what); }

// One site's object of header names and values; `path` names it in errors.
HeaderValues headerValues(const json& object, const std::string& path) {
  HeaderValues out;
  for (const auto& [name, headerValue] : object.items()) {
    if (!isHeaderName(name)) {
      throw ConfigDecodeError(Case::invalidValue, path, configWords::kHeaderName);
    }
    if (!headerValue.is_string()) {
      throw ConfigDecodeError(Case::typeMismatch, path + "." + name, expected(configWords::kString),
                              foundValue(headerValue));
    }
    if (!isHeaderValue(headerValue.get_ref<const std::string&>())) {
      throw ConfigDecodeError(Case::invalidValue, path + "." + name, configWords::kLineBreak);
    }
    out[name] = headerValue.get<std::string>();
  }
  return out;
}

// Reads the members of one JSON object; `path` names it in errors.
class ObjectReader {
 public:
  ObjectReader(const json& object, MemberPath keys,
               const NumberTexts& numberTexts)
      : object_(object), keys_(std::move(keys)), numberTexts_(numberTexts) {
    for (const std::string& key : keys_) path_ += (path_.empty() ? "" : ".") + key;
    if (!object_.is_object()) mismatch(path_, configWords::kObject, object_);
  }

  // Whether `key` is present and not null.
  bool has(const std::string& key) const {
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
  }

  ObjectReader group(const std::string& key) const {
    return {member(key), keysOf(key), numberTexts_};
  }

  double number(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_number()) mismatch(pathOf(key), configWords::kNumber, value);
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
      // An integral value spelt with a fraction or exponent (2.0, 1e3)
      // counts; its text decides, as a double may have rounded it.
      auto text = numberTexts_.find(keysOf(key));
      if (text != numberTexts_.end()) {
        if (auto exact = exactInteger(text->second)) return *exact;
      }
    }
    mismatch(pathOf(key), configWords::kInteger, value);
  }

  // An integer from `min` to `max`.
  std::int64_t integerIn(const std::string& key, std::int64_t min, std::int64_t max) const {
    std::int64_t value = integer(key);
    if (value < min || value > max) {
      mismatch(pathOf(key),
               fillIn(configWords::kIntegerFromTo, {std::to_string(min), std::to_string(max)}),
               member(key));
    }
    return value;
  }

  // A number from `min` to `max`; one outside is read as the nearer end,
  // and the change is added to `clamped`.
  float float32In(const std::string& key, float min, float max,
                  std::vector<ConfigClamp>& clamped) const {
    double given = number(key);
    double used = std::clamp(given, static_cast<double>(min), static_cast<double>(max));
    if (used != given) clamped.push_back({pathOf(key), given, used, min, max});
    return static_cast<float>(used);
  }

  bool boolean(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_boolean()) mismatch(pathOf(key), configWords::kBoolean, value);
    return value.get<bool>();
  }

  std::string string(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_string()) mismatch(pathOf(key), configWords::kString, value);
    return value.get<std::string>();
  }

  std::vector<std::string> strings(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_array()) mismatch(pathOf(key), configWords::kStrings, value);
    std::vector<std::string> out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) {
        mismatch(pathOf(key) + "[" + std::to_string(i) + "]", configWords::kString, value[i]);
      }
      out.push_back(value[i].get<std::string>());
    }
    return out;
  }

  // An object of site keys, each holding an object of header names and
  // values. The values are never quoted in an error, nor are header names
  // that are not tokens (they may hold anything).
  HeadersBySite headersBySite(const std::string& key) const {
    const json& value = member(key);
    if (!value.is_object()) {
      mismatch(pathOf(key), fillIn(configWords::kSites, {kSiteHeadersForm}), value);
    }
    HeadersBySite out;
    for (const auto& [site, headers] : value.items()) {
      std::string sitePath = pathOf(key) + "[" + quotedKey(site) + "]";
      if (!headers.is_object() || !parseSiteKey(site)) {
        throw ConfigDecodeError(Case::invalidValue, sitePath,
                                fillIn(configWords::kSiteKey, {kSiteHeadersForm}));
      }
      out[site] = headerValues(headers, sitePath);
    }
    return out;
  }

  // An absent path, an absolute one or one starting with "~/".
  std::string pathSetting(const std::string& key) const {
    std::string text = string(key);
    if (text.find('\0') != std::string::npos) {
      throw ConfigDecodeError(Case::invalidValue, pathOf(key), configWords::kPathNul);
    }
    if (!text.empty() && !text.starts_with('/') && !text.starts_with("~/")) {
      throw ConfigDecodeError(Case::invalidValue, pathOf(key), expected(configWords::kPathForm));
    }
    return text;
  }

  Url url(const std::string& key) const {
    std::string text = string(key);
    auto url = Url::parse(text);
    if (!url) throw ConfigDecodeError(Case::directoryNotUrl, pathOf(key), text);
    return *url;
  }

 private:
  MemberPath keysOf(const std::string& key) const {
    MemberPath keys = keys_;
    keys.push_back(key);
    return keys;
  }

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

  [[noreturn]] static void mismatch(const std::string& path, const std::string& what,
                                    const json& found) {
    throw ConfigDecodeError(Case::typeMismatch, path, expected(what), foundValue(found));
  }

  const json& object_;
  MemberPath keys_;
  std::string path_;  // the keys joined by "."
  const NumberTexts& numberTexts_;
};

// "origin", "none", or an absolute http(s) URL with a host, as it will be
// sent: no white space or control characters.
bool isRefererSetting(const std::string& text) {
  if (text == "origin" || text == "none") return true;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return parseWebAddress(text).has_value();
}

// The parser's message without the text it stopped at, which may be part of
// a secret such as a header value.
std::string withoutQuotedInput(std::string message) {
  size_t quoted = message.find("; last read: ");
  if (quoted != std::string::npos) message.erase(quoted);
  return replaceInvalidUtf8(message);
}

// Reads the optional keys of the downloader group into `d`; each absent
// key keeps its default.
void readDownloaderOptions(const ObjectReader& downloader, Config::Downloader& d) {
  if (downloader.has("referer")) {
    d.referer = downloader.string("referer");
    if (!isRefererSetting(d.referer)) {
      throw ConfigDecodeError(Case::invalidValue, "downloader.referer",
                              expected(configWords::kRefererForm));
    }
  }
  if (downloader.has("userAgent")) {
    d.userAgent = downloader.string("userAgent");
    if (!isHeaderValue(d.userAgent)) {
      throw ConfigDecodeError(Case::invalidValue, "downloader.userAgent", configWords::kLineBreak);
    }
  }
  if (downloader.has("headers")) d.headers = downloader.headersBySite("headers");
  if (downloader.has("cookiesFile")) d.cookiesFile = downloader.pathSetting("cookiesFile");
  if (downloader.has("cookiesFromBrowser")) {
    d.cookiesFromBrowser = downloader.string("cookiesFromBrowser");
    if (!isHeaderValue(d.cookiesFromBrowser)) {
      throw ConfigDecodeError(Case::invalidValue, "downloader.cookiesFromBrowser",
                              configWords::kLineBreak);
    }
  }
  if (downloader.has("parallelRequests")) {
    d.parallelRequests = downloader.integerIn("parallelRequests", 1, kMaxParallelRequests);
  }
}

// Reads the optional archive keys of the downloadSave group into `s`.
void readArchiveOptions(const ObjectReader& save, Config::DownloadSave& s) {
  if (save.has("archive")) {
    s.archive = save.string("archive");
    if (!isArchiveKind(s.archive)) {
      throw ConfigDecodeError(Case::invalidValue, "downloadSave.archive",
                              expected(configWords::kArchiveForm));
    }
  }
  if (save.has("archive_keepFolder")) s.archive_keepFolder = save.boolean("archive_keepFolder");
}

}  // namespace

bool isArchiveKind(std::string_view kind) { return kind.empty() || kind == "cbz"; }

std::string configToJson(const Config& config, const JsonEncoder& encoder) {
  return encoder.encode(toJson(config));
}

Config configFromJson(std::string_view text) { return readConfigJson(text).config; }

ConfigReading readConfigJson(std::string_view text) {
  json root;
  NumberTexts numberTexts;
  try {
    numberTexts = parseWithNumberTexts(text, root);
  } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
    throw ConfigDecodeError(Case::notJson, "", withoutQuotedInput(e.what()));
  }
  ObjectReader top(root, {}, numberTexts);
  ConfigReading reading;
  Config& c = reading.config;

  ObjectReader downloader = top.group("downloader");
  c.downloader.timeoutInterval = downloader.number("timeoutInterval");
  c.downloader.tryCountLimit = downloader.integer("tryCountLimit");
  readDownloaderOptions(downloader, c.downloader);

  ObjectReader target = top.group("downloadTarget");
  c.downloadTarget.exts = target.strings("exts");
  c.downloadTarget.numRange_min = target.integer("numRange_min");
  c.downloadTarget.numRange_max = target.integer("numRange_max");

  ObjectReader save = top.group("downloadSave");
  c.downloadSave.directory = save.url("directory");
  c.downloadSave.file_zeroPadding = save.boolean("file_zeroPadding");
  c.downloadSave.file_zeroPadding_digitMin = save.integer("file_zeroPadding_digitMin");
  readArchiveOptions(save, c.downloadSave);

  ObjectReader convert = top.group("formatConvert");
  c.formatConvert.jpegEncode_quality =
      convert.float32In("jpegEncode_quality", 0, 1, reading.clamped);
  c.formatConvert.webpEncode_quality =
      convert.float32In("webpEncode_quality", 0, 100, reading.clamped);
  c.formatConvert.normalize_isOn = convert.boolean("cgImageNormalize_isOn");

  ObjectReader convertable = top.group("convertable");
  c.convertable.auto_ = convertable.boolean("auto");
  c.convertable.force = convertable.string("force");

  if (top.has("notification")) {
    ObjectReader notification = top.group("notification");
    if (notification.has("progress")) {
      c.notification.progress = notification.boolean("progress");
    }
  }

  ObjectReader developer = top.group("z_developerOnly");
  c.z_developerOnly.downloadFolder_notCreateTimestampFolder =
      developer.boolean("downloadFolder_notCreateTimestampFolder");
  return reading;
}

}  // namespace tovrin
