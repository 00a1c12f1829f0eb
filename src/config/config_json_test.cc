#include "config/config_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace tovrin {
namespace {

using nlohmann::json;
using Case = ConfigDecodeError::Case;

Config fetcherDefaults() {
  Config config;
  config.downloadSave.directory = *Url::parse("file:///Users/kim/Desktop/fetcher_dl/");
  return config;
}

json defaultsJson() { return json::parse(configToJson(fetcherDefaults(), JsonEncoder())); }

// The error configFromJson throws for `text`, or nothing when it reads.
std::optional<ConfigDecodeError> decodeError(const std::string& text) {
  try {
    configFromJson(text);
    return std::nullopt;
  } catch (const ConfigDecodeError& e) {
    return e;
  }
}

// Every group and field as a JSON pointer, e.g. "/downloadTarget/exts".
std::vector<json::json_pointer> allKeys() {
  std::vector<json::json_pointer> keys;
  const json defaults = defaultsJson();
  for (const auto& [group, fields] : defaults.items()) {
    keys.emplace_back("/" + group);
    for (const auto& [field, value] : fields.items()) keys.emplace_back("/" + group + "/" + field);
  }
  return keys;
}

std::string dotted(const json::json_pointer& pointer) {
  std::string text = pointer.to_string().substr(1);
  std::replace(text.begin(), text.end(), '/', '.');
  return text;
}

TEST(ConfigJson, DefaultsWriteTheDocumentedDocument) {
  const json expected = json::parse(R"({
    "convertable": {"auto": true, "force": ""},
    "downloader": {"timeoutInterval": 10, "tryCountLimit": 2},
    "downloadSave": {
      "directory": "file:///Users/kim/Desktop/fetcher_dl/",
      "file_zeroPadding": true,
      "file_zeroPadding_digitMin": 3
    },
    "downloadTarget": {
      "exts": ["webp", "jpg", "png", "gif"], "numRange_max": 3000, "numRange_min": 1
    },
    "formatConvert": {
      "cgImageNormalize_isOn": true, "jpegEncode_quality": 0.7, "webpEncode_quality": 80
    },
    "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": false}
  })");
  const std::string text = configToJson(fetcherDefaults(), JsonEncoder());
  EXPECT_EQ(json::parse(text), expected);
  EXPECT_NE(text.find("\"jpegEncode_quality\": 0.7,"), std::string::npos) << text;
  // Pretty-printed, and sorted at every level.
  EXPECT_NE(text.find("{\n  \"convertable\": {\n    \"auto\": true,\n    \"force\": \"\"\n  },"),
            std::string::npos)
      << text;
}

TEST(ConfigJson, WhatIsWrittenReadsBackUnchanged) {
  Config config = fetcherDefaults();
  config.downloader = {2.5, 7};
  config.downloadTarget = {{"JPG", "avif", "jpg"}, -4, INT64_MAX};
  config.downloadSave = {*Url::parse("file:///home/kim/My%20Pictures/x_dl/"), false, 0};
  config.formatConvert = {0.35f, 99.5f, false};
  config.convertable = {false, "png"};
  config.z_developerOnly = {true};
  for (const Config& c : {fetcherDefaults(), config}) {
    EXPECT_EQ(configFromJson(configToJson(c, JsonEncoder())), c);
  }
}

TEST(ConfigJson, EveryKeyIsRequiredAndNullCountsAsMissing) {
  for (const json::json_pointer& key : allKeys()) {
    SCOPED_TRACE(key.to_string());
    json without = defaultsJson();
    without[key.parent_pointer()].erase(key.back());
    json withNull = defaultsJson();
    withNull[key] = nullptr;
    for (const json& doc : {without, withNull}) {
      auto error = decodeError(doc.dump());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, Case::keyMissing);
      EXPECT_EQ(error->path, dotted(key));
    }
  }
}

TEST(ConfigJson, KeysMatchExactlyAndUnknownOnesAreIgnored) {
  json extra = defaultsJson();
  extra["comment"] = "ignored";
  extra["downloader"]["retryDelay"] = {1, 2};
  extra["downloadTarget"]["EXTS"] = 5;
  EXPECT_EQ(configFromJson(extra.dump()), fetcherDefaults());

  json capital = defaultsJson();
  capital["downloadTarget"]["Exts"] = capital["downloadTarget"]["exts"];
  capital["downloadTarget"].erase("exts");
  auto error = decodeError(capital.dump());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Case::keyMissing);
  EXPECT_EQ(error->description(), "key missing at downloadTarget.exts: required");
}

TEST(ConfigJson, ValuesMustHaveTheirFieldsType) {
  struct Value {
    std::string key;
    json value;
    std::function<bool(const Config&)> read;  // nothing: the read must fail
  };
  const std::vector<Value> values = {
      {"/downloader/tryCountLimit", 2, [](auto& c) { return c.downloader.tryCountLimit == 2; }},
      {"/downloader/tryCountLimit", "2", nullptr},
      {"/downloader/tryCountLimit", 2.0, [](auto& c) { return c.downloader.tryCountLimit == 2; }},
      {"/downloader/tryCountLimit", 1e3,
       [](auto& c) { return c.downloader.tryCountLimit == 1000; }},
      {"/downloader/tryCountLimit", 2.5, nullptr},
      {"/downloader/tryCountLimit", true, nullptr},
      {"/downloadTarget/numRange_max", INT64_MAX,
       [](auto& c) { return c.downloadTarget.numRange_max == INT64_MAX; }},
      {"/downloadTarget/numRange_max", json::number_unsigned_t(INT64_MAX) + 1, nullptr},
      {"/downloadTarget/numRange_min", INT64_MIN,
       [](auto& c) { return c.downloadTarget.numRange_min == INT64_MIN; }},
      {"/downloadTarget/numRange_min", 1e19, nullptr},
      {"/downloadTarget/numRange_min", -0.0,
       [](auto& c) { return c.downloadTarget.numRange_min == 0; }},
      {"/downloader/timeoutInterval", 10,
       [](auto& c) { return c.downloader.timeoutInterval == 10; }},
      {"/downloader/timeoutInterval", 0.25,
       [](auto& c) { return c.downloader.timeoutInterval == 0.25; }},
      {"/downloader/timeoutInterval", "10", nullptr},
      {"/formatConvert/jpegEncode_quality", 1e39, nullptr},
      {"/formatConvert/jpegEncode_quality", -1e39, nullptr},
      {"/formatConvert/jpegEncode_quality", 3.4028235e38,
       [](auto& c) { return c.formatConvert.jpegEncode_quality == FLT_MAX; }},
      {"/formatConvert/webpEncode_quality", 150,
       [](auto& c) { return c.formatConvert.webpEncode_quality == 150; }},
      {"/formatConvert/webpEncode_quality", "80", nullptr},
      {"/formatConvert/cgImageNormalize_isOn", 1, nullptr},
      {"/convertable/auto", "true", nullptr},
      {"/convertable/auto", false, [](auto& c) { return !c.convertable.auto_; }},
      {"/convertable/force", 0, nullptr},
      {"/convertable/force", "GIF", [](auto& c) { return c.convertable.force == "GIF"; }},
      {"/downloadTarget/exts", "jpg", nullptr},
      {"/downloadTarget/exts", {"jpg", 1}, nullptr},
      {"/downloadTarget/exts", json::array(),
       [](auto& c) { return c.downloadTarget.exts.empty(); }},
      {"/downloadTarget/exts",
       {"JPG", "Png", "JPG"},
       [](auto& c) {
         return c.downloadTarget.exts == std::vector<std::string>{"JPG", "Png", "JPG"};
       }},
      {"/downloadSave/directory", 5, nullptr},
      {"/downloadSave/directory", "https://host/dir/",
       [](auto& c) { return c.downloadSave.directory.text() == "https://host/dir/"; }},
      {"/downloadSave/file_zeroPadding", json::object(), nullptr},
      {"/z_developerOnly", json::array(), nullptr},
      {"/downloader", 1, nullptr},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.key + " = " + v.value.dump());
    json doc = defaultsJson();
    doc[json::json_pointer(v.key)] = v.value;
    if (v.read) {
      EXPECT_TRUE(v.read(configFromJson(doc.dump())));
    } else {
      auto error = decodeError(doc.dump());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, Case::typeMismatch);
      EXPECT_TRUE(error->path == dotted(json::json_pointer(v.key)) ||
                  error->path.starts_with(dotted(json::json_pointer(v.key)) + "["))
          << error->path;
    }
  }
}

TEST(ConfigJson, TextThatIsNotAConfigurationObject) {
  struct Text {
    std::string text;
    Case kind;
  };
  const std::vector<Text> texts = {
      {"", Case::notJson},
      {"{", Case::notJson},
      {"nope", Case::notJson},
      {"{} {}", Case::notJson},
      {"{\"force\": \"\xff\"}", Case::notJson},
      {"[]", Case::typeMismatch},
      {"\"text\"", Case::typeMismatch},
      {"null", Case::typeMismatch},
      {"{}", Case::keyMissing},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.text);
    auto error = decodeError(t.text);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, t.kind);
    // The description goes into a UTF-8 log record.
    EXPECT_TRUE(isValidUtf8(error->description())) << error->description();
  }
}

TEST(ConfigJson, DirectoryMustParseAsAUrl) {
  json doc = defaultsJson();
  doc["downloadSave"]["directory"] = "no scheme/at all";
  auto error = decodeError(doc.dump());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Case::directoryNotUrl);
  EXPECT_EQ(error->description(), "not a URL at downloadSave.directory: no scheme/at all");
}

TEST(ConfigJson, EscapedSlashesReadAlike) {
  std::string text = defaultsJson().dump();
  const std::string plain = "file:///Users/kim/Desktop/fetcher_dl/";
  std::string escaped = "file:\\/\\/\\/Users\\/kim\\/Desktop\\/fetcher_dl\\/";
  text.replace(text.find(plain), plain.size(), escaped);
  EXPECT_EQ(configFromJson(text).downloadSave.directory.text(), plain);
}

TEST(ConfigJson, NumbersBeyondADoubleFailTheRead) {
  for (const std::string key : {"timeoutInterval", "tryCountLimit"}) {
    json doc = defaultsJson();
    doc["downloader"][key] = 123456789;
    std::string text = doc.dump();
    text.replace(text.find("123456789"), 9, "-1e400");
    auto error = decodeError(text);
    ASSERT_TRUE(error) << key;
    EXPECT_EQ(error->kind, Case::notJson);
  }
}

TEST(ConfigJson, ValuesAreNotRangeChecked) {
  json doc = defaultsJson();
  doc["downloadTarget"]["numRange_min"] = 50;
  doc["downloadTarget"]["numRange_max"] = 10;
  doc["downloader"]["tryCountLimit"] = 0;
  Config config = configFromJson(doc.dump());
  EXPECT_EQ(config.downloadTarget.numRange_min, 50);
  EXPECT_EQ(config.downloadTarget.numRange_max, 10);
  EXPECT_EQ(config.downloader.tryCountLimit, 0);
}

TEST(ConfigJson, ANumberTheEncoderRefusesFailsTheWrite) {
  Config config = fetcherDefaults();
  config.downloader.timeoutInterval = std::numeric_limits<double>::infinity();
  EXPECT_THROW(configToJson(config, JsonEncoder()), Error);
}

}  // namespace
}  // namespace tovrin
