/*
 * Exercises the search for unknown configuration keys, the wording of the warnings and the edit
 * distance behind the suggestions. Most tests start from the default configuration as JSON, change
 * a member or two, and pass the dumped text to unknownConfigKeys. The last tests go through a real
 * file and call editDistance directly.
 */
#include "config/unknown_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "config/config_init.h"
#include "config/config_json.h"
#include "json/json_encoder.h"

namespace tovrin {
namespace {

using nlohmann::json;

// Built by the same calls that give the known keys, so a new setting enters both and these tests
// need no list of their own.
json defaultsJson() {
  return json::parse(configToJson(defaultConfig("tovrin"), JsonEncoder()));
}

TEST(UnknownKeys, AFileAsWrittenHasNone) {
  EXPECT_EQ(unknownConfigKeys(defaultsJson().dump()), std::vector<UnknownKey>{});
}

TEST(UnknownKeys, EachUnknownKeyIsNamedWithItsNearestKnownKey) {
  struct Case {
    json::json_pointer where;  // the member added to the defaults
    std::string path;
    std::optional<std::string> suggestion;
  };
  // The allowed distance is a quarter of the name's length, at least 1. "parallelRequest" has 15
  // letters, so 3 edits are allowed and 1 is needed; "ext" has 3, so the minimum of 1 just admits
  // "exts". "Referer" is at distance 0 because case is dropped before comparing.
  const std::vector<Case> cases = {
      {json::json_pointer("/downloader/parallelRequest"), "downloader.parallelRequest",
       "downloader.parallelRequests"},
      {json::json_pointer("/downloader/Referer"), "downloader.Referer", "downloader.referer"},
      {json::json_pointer("/downloadTarget/ext"), "downloadTarget.ext", "downloadTarget.exts"},
      // A key put in the wrong group is pointed to its own.
      {json::json_pointer("/formatConvert/tryCountLimit"), "formatConvert.tryCountLimit",
       "downloader.tryCountLimit"},
      {json::json_pointer("/downloadr"), "downloadr", "downloader"},
      // A newer version's key with no near neighbour.
      {json::json_pointer("/downloader/http3Preference"), "downloader.http3Preference",
       std::nullopt},
      {json::json_pointer("/telemetry"), "telemetry", std::nullopt},
  };
  for (const Case& c : cases) {
    json document = defaultsJson();
    // Writing through the pointer adds the missing member and leaves the defaults around it, so
    // exactly one unknown key is expected.
    document[c.where] = 1;
    EXPECT_EQ(unknownConfigKeys(document.dump()),
              (std::vector<UnknownKey>{{c.path, c.suggestion}}))
        << c.path;
  }
}

TEST(UnknownKeys, SiteKeysAndHeaderNamesAreTheUsers) {
  json document = defaultsJson();
  // The headers are an empty object in the defaults and so count as one setting, which stops the
  // search above these names.
  document["downloader"]["headers"] = {{"example.com", {{"X-Token", "a"}, {"Cookie", "b=c"}}}};
  EXPECT_EQ(unknownConfigKeys(document.dump()), std::vector<UnknownKey>{});
}

TEST(UnknownKeys, ValuesOfAnotherShapeAreNotSearched) {
  // A group given as an array or a text: the reading reports its type; the
  // members of arrays are values, not keys.
  json document = defaultsJson();
  document["downloadTarget"]["exts"] = {{{"jpgg", 1}}};
  // The defaults have a group here, but the search goes down only when the file's value is an
  // object too.
  document["formatConvert"] = "high";
  EXPECT_EQ(unknownConfigKeys(document.dump()), std::vector<UnknownKey>{});
}

TEST(UnknownKeys, TextsThatAreNoObjectHaveNone) {
  // The first two do not parse and give a discarded value instead of an exception; the others are
  // valid JSON of another type.
  for (const char* text : {"", "{", "[1,2]", "\"x\"", "null"}) {
    EXPECT_EQ(unknownConfigKeys(text), std::vector<UnknownKey>{}) << text;
  }
}

TEST(UnknownKeys, PlainWords) {
  EXPECT_EQ((UnknownKey{"downloader.parallelRequest", "downloader.parallelRequests"}).plainWords(),
            "downloader.parallelRequest is not a setting; did you mean "
            "downloader.parallelRequests?");
  EXPECT_EQ((UnknownKey{"telemetry", std::nullopt}).plainWords(), "telemetry is not a setting");
}

TEST(UnknownKeys, LinesAreLedByTheFileAndHaveNoControlCharacters) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("unknown_keys_" + std::to_string(getpid()) + ".json");
  json document = defaultsJson();
  // The dump escapes this character and parsing restores it, so the raw control character reaches
  // the line building.
  document["bell\x07"] = true;
  std::ofstream(file) << document.dump();
  const std::vector<std::string> lines = unknownKeyLines(file);
  // Removed before the assertions, so a failing one leaves no file behind, and the last check
  // finds the path empty.
  std::filesystem::remove(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(file.string() + ": bell", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find('\x07'), std::string::npos);
  EXPECT_EQ(unknownKeyLines(file), std::vector<std::string>{});  // gone: nothing
}

// Swapped neighbours cost two edits, as "ab" to "ba" shows. "kitten" to "sitting" takes two
// replacements and one insertion.
TEST(UnknownKeys, EditDistance) {
  const struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {{"", "", 0}, {"", "abc", 3}, {"kitten", "sitting", 3},
               {"parallelrequest", "parallelrequests", 1}, {"abc", "abc", 0}, {"ab", "ba", 2}};
  for (const auto& c : cases) EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tovrin
