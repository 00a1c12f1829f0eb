/*
 * Fixes how a Config becomes JSON text, how it is read back, and which error a wrong text gives.
 * Most tests take the defaults as a JSON document, change one member, dump it and hand the text to
 * configFromJson, readConfigJson or decodeError, so that the change alone explains the outcome.
 * Where the spelling of a number or a broken byte matters, the dumped text itself is edited,
 * because a json value cannot carry it. The lists of optional keys are shared state of a kind: the
 * test of required keys skips what they name, so a key that becomes optional has to be entered
 * there.
 */
#include "config/config_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "text/text.h"

namespace tovrin {
namespace {

using nlohmann::json;
using Case = ConfigDecodeError::Case;

// The directory is a literal, so these tests depend on neither HOME nor a desktop folder. The
// other members keep the initial values that Config gives them.
Config fetcherDefaults() {
  Config config;
  config.downloadSave.directory = *Url::parse("file:///home/kim/Desktop/fetcher_dl/");
  return config;
}

// The code under test writes this document; DefaultsWriteTheDocumentedDocument ties it to a
// literal. A new copy is returned each time, so a test may edit its own freely.
json defaultsJson() { return json::parse(configToJson(fetcherDefaults(), JsonEncoder())); }

// The error configFromJson throws for `text`, or nothing when it reads.
std::optional<ConfigDecodeError> decodeError(const std::string& text) {
  // Only ConfigDecodeError is caught. Another exception, such as one of the JSON library's that
  // readConfigJson did not translate, leaves this function and fails the test.
  try {
    configFromJson(text);
    return std::nullopt;
  } catch (const ConfigDecodeError& e) {
    return e;
  }
}

// Every group and field as a JSON pointer, e.g. "/downloadTarget/exts".
std::vector<json::json_pointer> allKeys() {
  // The keys come from the written defaults, so a new field joins the test of required keys by
  // itself. Two levels are enough: groups and their fields.
  std::vector<json::json_pointer> keys;
  // A named object is needed because items() refers to the object it is called on; a temporary
  // could be gone before the loop body runs.
  const json defaults = defaultsJson();
  for (const auto& [group, fields] : defaults.items()) {
    keys.emplace_back("/" + group);
    for (const auto& [field, value] : fields.items()) keys.emplace_back("/" + group + "/" + field);
  }
  return keys;
}

std::string dotted(const json::json_pointer& pointer) {
  // Turns a pointer into the form used by ConfigDecodeError::path: "/downloadTarget/exts" loses
  // its first slash and becomes "downloadTarget.exts". The pointer must not be empty, as substr(1)
  // throws on an empty string.
  std::string text = pointer.to_string().substr(1);
  std::replace(text.begin(), text.end(), '/', '.');
  return text;
}

TEST(ConfigJson, DefaultsWriteTheDocumentedDocument) {
  const json expected = json::parse(R"({
    "convertable": {"auto": true, "force": ""},
    "downloader": {
      "timeoutInterval": 10, "tryCountLimit": 2,
      "referer": "origin", "userAgent": "tovrin/", "headers": {}, "parallelRequests": 4,
      "cookiesFile": "", "cookiesFromBrowser": ""
    },
    "downloadSave": {
      "directory": "file:///home/kim/Desktop/fetcher_dl/",
      "file_zeroPadding": true,
      "file_zeroPadding_digitMin": 3,
      "archive": "",
      "archive_keepFolder": false
    },
    "downloadTarget": {
      "exts": ["webp", "jpg", "png", "gif"], "numRange_max": 3000, "numRange_min": 1
    },
    "formatConvert": {
      "cgImageNormalize_isOn": true, "jpegEncode_quality": 0.7, "webpEncode_quality": 80
    },
    "notification": {"progress": true},
    "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": false}
  })");
  const std::string text = configToJson(fetcherDefaults(), JsonEncoder());
  json written = json::parse(text);
  // The version changes with every release; the prefix says whose it is.
  EXPECT_EQ(written["downloader"]["userAgent"], "tovrin/" TOVRIN_VERSION);
  // With the version checked above, the value is cut back to the literal's form so that one
  // comparison covers the whole document.
  written["downloader"]["userAgent"] = "tovrin/";
  EXPECT_EQ(written, expected);
  // The raw text is searched because parsing hides how a number was spelt. The quality is a float,
  // and widening 0.7f directly to a double would put extra digits into the file. The comma in the
  // search text proves that the number ends after the 7.
  EXPECT_NE(text.find("\"jpegEncode_quality\": 0.7,"), std::string::npos) << text;
  // Pretty-printed, and sorted at every level.
  EXPECT_NE(text.find("{\n  \"convertable\": {\n    \"auto\": true,\n    \"force\": \"\"\n  },"),
            std::string::npos)
      << text;
}

TEST(ConfigJson, WhatIsWrittenReadsBackUnchanged) {
  Config config = fetcherDefaults();
  // The values are matched to members by position, so a member inserted in the middle of the
  // struct shifts those after it. Members left off the end keep their initial values. The second
  // site has no headers at all, and that empty entry must survive as well.
  config.downloader = {2.5,
                       7,
                       "https://host/gallery/",
                       "Mozilla/5.0 (X11)",
                       {{"https://*.host", {{"Cookie", "session=abc; x=1"}, {"Accept", "image/*"}}},
                        {"http://127.0.0.1:8080", {}}},
                       8,
                       "~/cookies.txt"};
  // INT64_MAX has no exact double, so it comes back unchanged only if it is never handled as one.
  // The mixed case and the repeated extension must stay, since this reader does not lower-case.
  config.downloadTarget = {{"JPG", "avif", "jpg"}, -4, INT64_MAX};
  config.downloadSave = {*Url::parse("file:///home/kim/My%20Pictures/x_dl/"), false, 0};
  // 0.35 has no exact binary form. It is written as the short decimal, read as a double and
  // narrowed again, which must give the same float.
  config.formatConvert = {0.35f, 99.5f, false};
  config.convertable = {false, "png"};
  config.z_developerOnly = {true};
  for (const Config& c : {fetcherDefaults(), config}) {
    EXPECT_EQ(configFromJson(configToJson(c, JsonEncoder())), c);
  }
}

// Two tests use this list: one skips these keys as not required, the other removes them and
// expects the defaults. An optional key left out makes the first fail, and a required key entered
// by mistake makes the second fail. The entries are full pointers, since isOptional compares them
// with to_string().
const std::vector<std::string> kOptionalKeys = {"/downloader/referer", "/downloader/userAgent",
                                                "/downloader/headers",
                                                "/downloader/parallelRequests",
                                                "/downloader/cookiesFile",
                                                "/downloader/cookiesFromBrowser"};

// The optional keys of downloadSave.
const std::vector<std::string> kOptionalSaveKeys = {"/downloadSave/archive",
                                                    "/downloadSave/archive_keepFolder"};

// The optional group, as a whole and key by key.
const std::vector<std::string> kOptionalGroupKeys = {"/notification", "/notification/progress"};

// Compares whole pointers, not prefixes. That is why "/notification" is listed beside
// "/notification/progress": allKeys() yields groups as well as fields.
bool isOptional(const json::json_pointer& key) {
  for (const auto* keys : {&kOptionalKeys, &kOptionalSaveKeys, &kOptionalGroupKeys}) {
    if (std::find(keys->begin(), keys->end(), key.to_string()) != keys->end()) return true;
  }
  return false;
}

TEST(ConfigJson, TheOptionalNotificationGroupReadsAsItsDefaultWhenAbsent) {
  struct Row {
    const char* what;
    std::function<void(json&)> edit;
    std::optional<bool> progress;  // nothing: the file does not decode
  };
  // Null is treated as absent at both levels, so a null group and a null key each leave progress
  // at true. A wrong type is not: "no" for the key and true for the group stop the read instead of
  // falling back to the default.
  const std::vector<Row> rows = {
      {"written", [](json&) {}, true},
      {"no group, as in older files", [](json& j) { j.erase("notification"); }, true},
      {"null group", [](json& j) { j["notification"] = nullptr; }, true},
      {"empty group", [](json& j) { j["notification"] = json::object(); }, true},
      {"null key", [](json& j) { j["notification"]["progress"] = nullptr; }, true},
      {"off", [](json& j) { j["notification"]["progress"] = false; }, false},
      {"not a boolean", [](json& j) { j["notification"]["progress"] = "no"; }, std::nullopt},
      {"not an object", [](json& j) { j["notification"] = true; }, std::nullopt},
  };
  for (const Row& c : rows) {
    // Each row edits a new document, so the changes do not add up.
    json doc = defaultsJson();
    c.edit(doc);
    if (!c.progress) {
      auto error = decodeError(doc.dump());
      ASSERT_TRUE(error) << c.what;
      EXPECT_EQ(error->kind, Case::typeMismatch) << c.what;
      continue;
    }
    Config expected = fetcherDefaults();
    expected.notification.progress = *c.progress;
    EXPECT_EQ(configFromJson(doc.dump()), expected) << c.what;
  }
}

TEST(ConfigJson, TheArchiveKeysAreOptionalAndChecked) {
  struct Row {
    const char* what;
    std::function<void(json&)> edit;
    // The first part is the expected archive kind, the second the expected archive_keepFolder.
    std::optional<std::pair<std::string, bool>> archive;  // nothing: the file does not decode
  };
  // isArchiveKind compares exactly, so "cbz" passes while "CBZ" and "zip" are refused. The first
  // row removes both keys together, as a file that has neither must still read.
  const std::vector<Row> rows = {
      {"absent, as in older files",
       [](json& j) {
         j["downloadSave"].erase("archive");
         j["downloadSave"].erase("archive_keepFolder");
       },
       std::pair<std::string, bool>{"", false}},
      {"null", [](json& j) { j["downloadSave"]["archive"] = nullptr; },
       std::pair<std::string, bool>{"", false}},
      {"cbz", [](json& j) { j["downloadSave"]["archive"] = "cbz"; },
       std::pair<std::string, bool>{"cbz", false}},
      {"kept", [](json& j) { j["downloadSave"]["archive_keepFolder"] = true; },
       std::pair<std::string, bool>{"", true}},
      {"zip", [](json& j) { j["downloadSave"]["archive"] = "zip"; }, std::nullopt},
      {"CBZ", [](json& j) { j["downloadSave"]["archive"] = "CBZ"; }, std::nullopt},
      {"not a string", [](json& j) { j["downloadSave"]["archive"] = true; }, std::nullopt},
      {"not a boolean", [](json& j) { j["downloadSave"]["archive_keepFolder"] = "no"; },
       std::nullopt},
  };
  for (const Row& c : rows) {
    json doc = defaultsJson();
    c.edit(doc);
    if (!c.archive) {
      // The kind is not compared because the failing rows mix two: an unknown name gives
      // invalidValue, a value of the wrong type gives typeMismatch.
      EXPECT_TRUE(decodeError(doc.dump())) << c.what;
      continue;
    }
    Config expected = fetcherDefaults();
    expected.downloadSave.archive = c.archive->first;
    expected.downloadSave.archive_keepFolder = c.archive->second;
    EXPECT_EQ(configFromJson(doc.dump()), expected) << c.what;
  }
}

TEST(ConfigJson, EveryKeyIsRequiredAndNullCountsAsMissing) {
  for (const json::json_pointer& key : allKeys()) {
    if (isOptional(key)) continue;
    SCOPED_TRACE(key.to_string());
    json without = defaultsJson();
    // For a group, parent_pointer() is the empty pointer, which stands for the whole document. The
    // same line therefore removes a group such as "/downloadTarget" or a field such as
    // "/downloadTarget/exts".
    without[key.parent_pointer()].erase(key.back());
    json withNull = defaultsJson();
    withNull[key] = nullptr;
    for (const json& doc : {without, withNull}) {
      auto error = decodeError(doc.dump());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, Case::keyMissing);
      // The path must name the removed key itself. For a group that is the group's name, because
      // the reader looks the group up before it asks for the fields inside.
      EXPECT_EQ(error->path, dotted(key));
    }
  }
}

TEST(ConfigJson, OptionalDownloaderKeysAbsentOrNullKeepTheirDefaults) {
  // Each value differs from its default, so a null that was ignored only in part, or a key that
  // was not removed, would show in the record. The last check of this test reads the full
  // document, which proves that these values are valid and reach the record.
  Config changed = fetcherDefaults();
  changed.downloader.referer = "none";
  changed.downloader.userAgent = "agent";
  changed.downloader.headers = {{"https://img.example.com", {{"Accept", "image/webp"}}}};
  changed.downloader.parallelRequests = 8;
  changed.downloader.cookiesFile = "/home/kim/cookies.txt";
  changed.downloader.cookiesFromBrowser = "firefox:work";
  json withAll = json::parse(configToJson(changed, JsonEncoder()));
  json without = withAll;
  json withNull = withAll;
  for (const std::string& key : kOptionalKeys) {
    json::json_pointer pointer(key);
    without[pointer.parent_pointer()].erase(pointer.back());
    withNull[pointer] = nullptr;
  }
  EXPECT_EQ(configFromJson(without.dump()), fetcherDefaults());
  EXPECT_EQ(configFromJson(withNull.dump()), fetcherDefaults());
  // A file written before these keys existed reads as it always did.
  json older = defaultsJson();
  for (const std::string& key : kOptionalKeys)
    older["downloader"].erase(json::json_pointer(key).back());
  // Checks the test's own setup: the two required keys are what remains. A new key in this group
  // that is not entered in kOptionalKeys makes this comparison fail.
  EXPECT_EQ(older["downloader"], json::parse(R"({"timeoutInterval": 10, "tryCountLimit": 2})"));
  EXPECT_EQ(configFromJson(older.dump()), fetcherDefaults());
  EXPECT_EQ(configFromJson(withAll.dump()), changed);
}

TEST(ConfigJson, OptionalDownloaderSettingsAreChecked) {
  struct Value {
    std::string key;
    json value;
    // For a row without an error, the value is also written out again and compared.
    std::optional<Case> error;  // nothing: the read succeeds and keeps the value
  };
  // The rows sit close to the edge of each rule. For parallelRequests, 1 and 64 pass while 0 and
  // 65 fail, and a number outside the range is reported as typeMismatch, not invalidValue. A null
  // in place of a site's headers is invalidValue, but a null header value is typeMismatch: the
  // rule that null means missing does not reach inside headers. The path with a NUL gives its
  // length, 8, because a plain literal would end at "/tmp/a", which is a valid path.
  const std::vector<Value> values = {
      {"referer", "origin", std::nullopt},
      {"referer", "none", std::nullopt},
      {"referer", "https://host/gallery/index.html", std::nullopt},
      {"referer", "http://127.0.0.1:8000/", std::nullopt},
      {"referer", "Origin", Case::invalidValue},
      {"referer", "", Case::invalidValue},
      {"referer", "ftp://host/", Case::invalidValue},
      {"referer", "/relative/path", Case::invalidValue},
      {"referer", "https://host/a b", Case::invalidValue},
      {"referer", "https://host/\r\nX-Injected: 1", Case::invalidValue},
      {"referer", "https:///no-host", Case::invalidValue},
      {"referer", "https://host:99999/", Case::invalidValue},
      {"referer", 1, Case::typeMismatch},
      {"userAgent", "", std::nullopt},
      {"userAgent", "Mozilla/5.0 (X11; Linux x86_64) ブラウザ", std::nullopt},
      {"userAgent", "agent\r\nX-Injected: 1", Case::invalidValue},
      {"userAgent", "agent\n", Case::invalidValue},
      {"userAgent", json::array({"a"}), Case::typeMismatch},
      {"headers", json::object(), std::nullopt},
      {"headers", {{"https://img.example.com", {{"Cookie", "a=1; b=2"}, {"X-Custom_1.~!#$%&'*+^`|", "v"}}}}, std::nullopt},
      {"headers", {{"http://*.example.org:8080", {{"Accept", ""}}}, {"https://[::1]/", json::object()}}, std::nullopt},
      {"headers", {{"Cookie", "a=1"}}, Case::invalidValue},  // the earlier flat form
      {"headers", {{"Cookie", {{"a", "1"}}}}, Case::invalidValue},
      {"headers", {{"https://example.com/path", {{"a", "1"}}}}, Case::invalidValue},
      {"headers", {{"ftp://example.com", {{"a", "1"}}}}, Case::invalidValue},
      {"headers", {{"https://example.com", "Cookie: a"}}, Case::invalidValue},
      {"headers", {{"https://example.com", nullptr}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Bad:Name", "v"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Bad Name", "v"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Bad\nName", "v"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"", "v"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Bad(Name)", "v"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Ünicode", "v"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Cookie", "a=1\r\nX-Injected: 1"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Cookie", "a=1\n"}}}}, Case::invalidValue},
      {"headers", {{"https://h", {{"Cookie", 1}}}}, Case::typeMismatch},
      {"headers", {{"https://h", {{"Cookie", nullptr}}}}, Case::typeMismatch},
      {"headers", json::array({"Cookie: a"}), Case::typeMismatch},
      {"headers", "Cookie: a", Case::typeMismatch},
      {"cookiesFile", "", std::nullopt},
      {"cookiesFile", "/home/kim/cookies.txt", std::nullopt},
      {"cookiesFile", "~/Downloads/cookies.txt", std::nullopt},
      {"cookiesFile", "cookies.txt", Case::invalidValue},
      {"cookiesFile", "~kim/cookies.txt", Case::invalidValue},
      {"cookiesFile", std::string("/tmp/a\0b", 8), Case::invalidValue},
      {"cookiesFile", json::array({"/a"}), Case::typeMismatch},
      {"cookiesFromBrowser", "", std::nullopt},
      {"cookiesFromBrowser", "firefox", std::nullopt},
      {"cookiesFromBrowser", "chromium:Profile 1", std::nullopt},
      {"cookiesFromBrowser", "opera", std::nullopt},  // named in a failure record at run time
      {"cookiesFromBrowser", "firefox:~/a\nb", Case::invalidValue},
      {"cookiesFromBrowser", false, Case::typeMismatch},
      {"parallelRequests", 1, std::nullopt},
      {"parallelRequests", 8, std::nullopt},
      {"parallelRequests", 64, std::nullopt},
      {"parallelRequests", 8.0, std::nullopt},
      {"parallelRequests", 0, Case::typeMismatch},
      {"parallelRequests", -1, Case::typeMismatch},
      {"parallelRequests", 65, Case::typeMismatch},
      {"parallelRequests", 1000000, Case::typeMismatch},
      {"parallelRequests", 2.5, Case::typeMismatch},
      {"parallelRequests", "4", Case::typeMismatch},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.key + " = " + v.value.dump());
    json doc = defaultsJson();
    doc["downloader"][v.key] = v.value;
    auto error = decodeError(doc.dump());
    if (!v.error) {
      ASSERT_FALSE(error) << error->description();
      // Reading and writing again must give the value that was put in, so an accepted setting is
      // also shown to be unchanged. For 8.0 the written value is the integer 8, which the JSON
      // library compares as equal.
      EXPECT_EQ(
          json::parse(configToJson(configFromJson(doc.dump()), JsonEncoder()))["downloader"][v.key],
          v.value);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, *v.error);
    EXPECT_TRUE(error->path.starts_with("downloader." + v.key)) << error->path;
  }
}

TEST(ConfigJson, HeaderValuesNeverAppearInAnError) {
  const std::string secret = "S3cretCookieValue";
  auto withHeaders = [](const json& headers) {
    json doc = defaultsJson();
    doc["downloader"]["headers"] = headers;
    return doc.dump();
  };
  // These texts are valid JSON, so the errors come from the checks on headers and not from the
  // parser. In the second one the secret is part of a header name. The colon makes that name
  // invalid, and the error may then name the site but not the header.
  std::vector<std::string> texts = {
      withHeaders({{"https://h", {{"Cookie", secret + "\r\nX: 1"}}}}),
      withHeaders({{"https://h", {{"Accept", "image/*"}, {secret + ":", "v"}}}}),
      withHeaders({{"https://h", {{"Cookie", secret}, {"Accept", 5}}}}),
      withHeaders({{"Cookie", secret}}),
      withHeaders({{"https://h/", {{"Cookie", secret}}}, {"https://h/x", {{"Cookie", secret}}}}),
  };
  // A raw line break inside the string stops the parser inside the secret;
  // so do a byte that is not UTF-8 and a missing comma after it.
  std::string unparsable = defaultsJson().dump();
  // dump() without an indent writes no spaces, so this exact text is present while the default
  // headers are empty. If it were not found, replace() would throw.
  const std::string headers = "\"headers\":{}";
  // The parser's own message repeats the text it last read, which here holds the secret, and the
  // reader has to cut that part off. Backslash and q form an escape that JSON does not know.
  for (const std::string& inside : {"\n", "\xff", "\\q", "\" \"x\""}) {
    std::string text = unparsable;
    text.replace(text.find(headers), headers.size(),
                 "\"headers\":{\"https://h\":{\"Cookie\":\"" + secret + inside + "\"}}");
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto error = decodeError(text);
    ASSERT_TRUE(error);
    // Searching for the first six characters also catches a secret that was cut short.
    EXPECT_EQ(error->description().find("S3cret"), std::string::npos) << error->description();
  }
}

TEST(ConfigJson, TheFlatHeadersFormIsRefusedWithTheNewFormShown) {
  json doc = defaultsJson();
  doc["downloader"]["headers"] = {{"Cookie", "session=S3cret"}};
  auto error = decodeError(doc.dump());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Case::invalidValue);
  // The key is quoted as JSON text inside the brackets. It may be shown, since it is meant to be a
  // site; the value beside it may not.
  EXPECT_EQ(error->path, R"(downloader.headers["Cookie"])");
  EXPECT_NE(error->description().find(R"({"https://img.example.com": {"Cookie": "…"}})"),
            std::string::npos)
      << error->description();
}

TEST(ConfigJson, KeysMatchExactlyAndUnknownOnesAreIgnored) {
  json extra = defaultsJson();
  extra["comment"] = "ignored";
  extra["downloader"]["retryDelay"] = {1, 2};
  // Were case ignored, this number would be taken for the list of extensions and break the read.
  extra["downloadTarget"]["EXTS"] = 5;
  EXPECT_EQ(configFromJson(extra.dump()), fetcherDefaults());

  // The list is present but under "Exts" alone. It must be reported as missing, not accepted as a
  // near match.
  json capital = defaultsJson();
  capital["downloadTarget"]["Exts"] = capital["downloadTarget"]["exts"];
  capital["downloadTarget"].erase("exts");
  auto error = decodeError(capital.dump());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Case::keyMissing);
  // description() has its own wording, different from the plainWords() that other tests compare.
  EXPECT_EQ(error->description(), "key missing at downloadTarget.exts: required");
}

TEST(ConfigJson, ValuesMustHaveTheirFieldsType) {
  struct Value {
    std::string key;
    json value;
    // A nullptr in a row makes an empty function, which counts as false in the test of v.read
    // below.
    std::function<bool(const Config&)> read;  // nothing: the read must fail
  };
  // An integral value counts even with a fraction part: 2.0 and 1e3 pass, 2.5 does not. INT64_MAX
  // plus one is computed as unsigned, where it does not overflow, and is then refused as too large
  // for the field. 1e19 is integral but beyond 64 bits. For a quality, the integer 100 is fine, as
  // those fields accept any JSON number, but a number in quotes is not converted.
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
      {"/formatConvert/jpegEncode_quality", 0.5,
       [](auto& c) { return c.formatConvert.jpegEncode_quality == 0.5f; }},
      {"/formatConvert/jpegEncode_quality", "0.5", nullptr},
      {"/formatConvert/webpEncode_quality", 100,
       [](auto& c) { return c.formatConvert.webpEncode_quality == 100; }},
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
         // Order, case and the repeated entry are all kept.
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
    // A pointer with one part, such as "/downloader", replaces a whole group. The reader then
    // refuses it for not being an object, before it looks at any field.
    doc[json::json_pointer(v.key)] = v.value;
    if (v.read) {
      EXPECT_TRUE(v.read(configFromJson(doc.dump())));
    } else {
      auto error = decodeError(doc.dump());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, Case::typeMismatch);
      // An error in a list adds the index of the element: {"jpg", 1} fails at
      // downloadTarget.exts[1]. The other rows name the key itself.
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
  // The last four rows are valid JSON and fail later. A null root is typeMismatch, not keyMissing,
  // because null counts as missing for members and not for the document. "{}" is an object, so it
  // gets as far as the first required group. "{} {}" is refused because nothing but white space
  // may follow the first value.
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
  // A directory that is not a URL has a kind of its own, and its text is quoted in the
  // description, which never happens to header values.
  EXPECT_EQ(error->kind, Case::directoryNotUrl);
  EXPECT_EQ(error->description(), "not a URL at downloadSave.directory: no scheme/at all");
}

TEST(ConfigJson, EscapedSlashesReadAlike) {
  std::string text = defaultsJson().dump();
  const std::string plain = "file:///home/kim/Desktop/fetcher_dl/";
  // JSON allows a slash to be written as backslash and slash. dump() writes it plain, so the
  // escaped form has to be put into the text by hand.
  std::string escaped = "file:\\/\\/\\/home\\/kim\\/Desktop\\/fetcher_dl\\/";
  text.replace(text.find(plain), plain.size(), escaped);
  EXPECT_EQ(configFromJson(text).downloadSave.directory.text(), plain);
}

TEST(ConfigJson, NumbersBeyondADoubleFailTheRead) {
  for (const std::string key : {"timeoutInterval", "tryCountLimit"}) {
    json doc = defaultsJson();
    // A marker that occurs nowhere else in the document. Its nine characters are replaced in the
    // text below, as a C++ double cannot hold -1e400 to begin with.
    doc["downloader"][key] = 123456789;
    std::string text = doc.dump();
    text.replace(text.find("123456789"), 9, "-1e400");
    auto error = decodeError(text);
    ASSERT_TRUE(error) << key;
    // The parser itself refuses such a number, so the kind is notJson for the double field and the
    // integer field alike, before either field's type is looked at.
    EXPECT_EQ(error->kind, Case::notJson);
  }
}

TEST(ConfigJson, IntegersAreReadExactlyFromTheirText) {
  struct Number {
    std::string text;
    std::optional<std::int64_t> value;  // nothing: the read fails
  };
  // Spellings with a fraction or an exponent reach the reader as doubles, so the kept text
  // decides. In -92233720368547758.08e2 the exponent moves the point two places, which gives
  // INT64_MIN exactly. 1000e-3 is 1, but 100e-3 is 0.1 and fails. 1e-400 would be 0 as a double,
  // yet it is not integral. With a zero in front, even an enormous exponent still means 0.
  // 9223372036854775808 fits an unsigned 64-bit integer and is refused by comparison with the
  // signed maximum.
  const std::vector<Number> numbers = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-18446744073709551617", std::nullopt},
      {"9223372036854775807.0", INT64_MAX},
      {"-9223372036854775808.000", INT64_MIN},
      {"9223372036854775807.5", std::nullopt},
      {"9.223372036854775807e18", INT64_MAX},
      {"9.223372036854775808e18", std::nullopt},
      {"-92233720368547758.08e2", INT64_MIN},
      {"9007199254740993.0", 9007199254740993},  // a double would make it ...992
      {"2.0000000000000001", std::nullopt},      // a double would make it 2
      {"1e-400", std::nullopt},
      {"0e999999999999", 0},
      {"0.000e-5", 0},
      {"-0", 0},
      {"1E3", 1000},
      {"1e+3", 1000},
      {"1000e-3", 1},
      {"100e-3", std::nullopt},
      {"1e18", 1000000000000000000},
      {"1e19", std::nullopt},
      {"0.1e1", 1},
      {"12.50e1", 125},
  };
  for (const Number& n : numbers) {
    SCOPED_TRACE(n.text);
    json doc = defaultsJson();
    // The same kind of marker as above: n.text takes its place in the dumped text, so the spelling
    // reaches the parser untouched.
    doc["downloadTarget"]["numRange_min"] = 123456789;
    std::string text = doc.dump();
    text.replace(text.find("123456789"), 9, n.text);
    auto error = decodeError(text);
    if (n.value) {
      ASSERT_FALSE(error) << error->description();
      EXPECT_EQ(configFromJson(text).downloadTarget.numRange_min, *n.value);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, Case::typeMismatch);
      EXPECT_EQ(error->path, "downloadTarget.numRange_min");
    }
  }
}

TEST(ConfigJson, NumberTextsAreTakenFromTheirOwnMember) {
  // Look-alike members elsewhere (a dotted key, an unknown group, an array
  // element) do not lend their text to the field.
  std::string text = defaultsJson().dump();
  const std::string field = "\"tryCountLimit\":2";
  // 2.0 makes the value a double, so its text has to be looked up. With a plain 2 no lookup would
  // take place and the look-alikes below could do no harm.
  text.replace(text.find(field), field.size(), "\"tryCountLimit\":2.0");
  // The additions go before the last brace and so become members of the top object. The dotted key
  // would collide with the real field if texts were stored under the joined path; they are stored
  // under the list of keys instead. Taking either foreign text, 1e30 or 1.5, would make the read
  // fail.
  text.insert(
      text.rfind('}'),
      ",\"downloader.tryCountLimit\":1e30,\"x\":[{\"downloader\":{\"tryCountLimit\":1.5}}]");
  EXPECT_EQ(configFromJson(text).downloader.tryCountLimit, 2);
}

TEST(ConfigJson, ValuesAreNotRangeChecked) {
  // These three keys have no limits here except 64 bits, and a minimum of 50 above a maximum of 10
  // is not compared. The qualities and parallelRequests do have ranges, which other tests cover.
  json doc = defaultsJson();
  doc["downloadTarget"]["numRange_min"] = 50;
  doc["downloadTarget"]["numRange_max"] = 10;
  doc["downloader"]["tryCountLimit"] = 0;
  Config config = configFromJson(doc.dump());
  EXPECT_EQ(config.downloadTarget.numRange_min, 50);
  EXPECT_EQ(config.downloadTarget.numRange_max, 10);
  EXPECT_EQ(config.downloader.tryCountLimit, 0);
}

// A quality outside its range costs that key alone: it is read as the
// nearer end, and the rest of the file still applies.
TEST(ConfigJson, QualitiesOutsideTheirRangeAreReadAsTheNearestEnd) {
  struct Quality {
    const char* key;
    // Held as json so that a row can give an integer or a fraction, and the text is dumped
    // accordingly.
    json given;
    float used;
    const char* words;  // empty: within the range, nothing reported
  };
  // Both ends belong to the range, so 100, 0 and 1 are taken without a report. 1e300 is limited
  // while still a double; it would not fit a float, so narrowing it first would lose the number
  // that the message has to show.
  const std::vector<Quality> qualities = {
      {"webpEncode_quality", 150, 100,
       "formatConvert.webpEncode_quality is 150, outside 0 to 100; 100 is used"},
      {"webpEncode_quality", -5, 0,
       "formatConvert.webpEncode_quality is -5, outside 0 to 100; 0 is used"},
      {"webpEncode_quality", 1e300, 100,
       "formatConvert.webpEncode_quality is 1e+300, outside 0 to 100; 100 is used"},
      {"webpEncode_quality", 100, 100, ""},
      {"webpEncode_quality", 0, 0, ""},
      {"jpegEncode_quality", 3, 1,
       "formatConvert.jpegEncode_quality is 3, outside 0 to 1; 1 is used"},
      {"jpegEncode_quality", -0.25, 0,
       "formatConvert.jpegEncode_quality is -0.25, outside 0 to 1; 0 is used"},
      {"jpegEncode_quality", 1, 1, ""},
  };
  for (const Quality& q : qualities) {
    SCOPED_TRACE(std::string(q.key) + " = " + q.given.dump());
    json doc = defaultsJson();
    doc["formatConvert"][q.key] = q.given;
    // A value other than the default 1 shows whether the rest of the file was applied.
    doc["downloadTarget"]["numRange_min"] = 7;
    ConfigReading reading = readConfigJson(doc.dump());
    const Config::FormatConvert& values = reading.config.formatConvert;
    EXPECT_EQ(std::string(q.key) == "webpEncode_quality" ? values.webpEncode_quality
                                                          : values.jpegEncode_quality,
              q.used);
    EXPECT_EQ(reading.config.downloadTarget.numRange_min, 7);
    if (*q.words == '\0') {
      EXPECT_TRUE(reading.clamped.empty());
    } else {
      ASSERT_EQ(reading.clamped.size(), 1u);
      EXPECT_EQ(reading.clamped[0].plainWords(), q.words);
    }
  }
}

TEST(ConfigJson, BothQualitiesOutsideAreBothReported) {
  json doc = defaultsJson();
  doc["formatConvert"]["jpegEncode_quality"] = 70;
  doc["formatConvert"]["webpEncode_quality"] = 800;
  ConfigReading reading = readConfigJson(doc.dump());
  // The entries follow the order in which the keys are read, jpeg first. The numbers are the value
  // given, the value used and the two ends: 70 becomes 1 in the range 0 to 1.
  EXPECT_EQ(reading.clamped,
            (std::vector<ConfigClamp>{{"formatConvert.jpegEncode_quality", 70, 1, 0, 1},
                                      {"formatConvert.webpEncode_quality", 800, 100, 0, 100}}));
}

// The words for the person editing the file name the key, what it must be
// and what it is, but never quote a string, which may be a secret.
TEST(ConfigJson, MistakesInPlainWords) {
  struct Mistake {
    std::string text;
    std::string words;
  };
  auto with = [](const std::string& pointer, const json& value) {
    json doc = defaultsJson();
    doc[json::json_pointer(pointer)] = value;
    return doc.dump();
  };
  // The helper above can set a member but not remove one, so the missing key needs its own
  // document.
  json withoutExts = defaultsJson();
  withoutExts["downloadTarget"].erase("exts");
  // json() is null, so the rows for convertable.auto and exts show that null and absent get the
  // same words. Numbers such as 2.5 and 100 are repeated to the reader, while a string is named by
  // its type alone. For "[1, 2]" there is no key to name, so the words speak of the file. In the
  // last text, the brace after the trailing comma is character 39, counted from 1.
  const std::vector<Mistake> mistakes = {
      {with("/downloader/tryCountLimit", "2"),
       "downloader.tryCountLimit must be an integer within 64 bits, not a string"},
      {with("/downloader/tryCountLimit", 2.5),
       "downloader.tryCountLimit must be an integer within 64 bits, not 2.5"},
      {with("/convertable/auto", json()), "convertable.auto is missing (or null); every key is "
                                          "required except the optional ones"},
      {withoutExts.dump(), "downloadTarget.exts is missing (or null); every key is required "
                           "except the optional ones"},
      {with("/downloadTarget/exts", {"jpg", 1}), "downloadTarget.exts[1] must be a string, not 1"},
      {with("/downloader/headers", {{"https://a.example", {{"Cookie", 5}}}}),
       "downloader.headers[\"https://a.example\"].Cookie must be a string, not 5"},
      {with("/downloader/parallelRequests", 100),
       "downloader.parallelRequests must be an integer from 1 to 64, not 100"},
      {with("/downloader/referer", "same-origin"),
       "downloader.referer must be \"origin\", \"none\" or an absolute http(s) URL"},
      {with("/z_developerOnly/downloadFolder_notCreateTimestampFolder", "no"),
       "z_developerOnly.downloadFolder_notCreateTimestampFolder must be true or false, not a "
       "string"},
      {"[1, 2]", "the file must hold one JSON object, not an array"},
      {"{\"downloader\": {\"timeoutInterval\": 10,}}",
       "the file is not valid JSON: parse error at line 1, column 39: syntax error while parsing "
       "object key - unexpected '}'; expected string literal"},
  };
  for (const Mistake& m : mistakes) {
    auto error = decodeError(m.text);
    ASSERT_TRUE(error) << m.text;
    EXPECT_EQ(error->plainWords(), m.words);
  }
}

TEST(ConfigJson, ANumberTheEncoderRefusesFailsTheWrite) {
  Config config = fetcherDefaults();
  // JSON has no spelling for infinity. The JSON library's own dump would write null, which this
  // reader takes for a missing key, so the write has to fail instead.
  config.downloader.timeoutInterval = std::numeric_limits<double>::infinity();
  EXPECT_THROW(configToJson(config, JsonEncoder()), Error);
}

}  // namespace
}  // namespace tovrin
