/*
 * Checks the encoder's exact layout, that values survive a round trip through text, and that
 * values JSON cannot hold raise the tool's own Error.
 */
#include "json/json_encoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace tovrin {
namespace {

using nlohmann::json;

// Keys sort by byte, so "B" comes before "a"; empty arrays and objects stay on one line, and the
// text ends in a line break.
TEST(JsonEncoder, WritesSortedKeysPrettyPrinted) {
  json value = {{"worker", {{"acquired", json::object()}}},
                {"webImgUrls", {"https://host/a/img001.jpg", "https://host/b/p_12.png"}},
                {"B", 1},
                {"a", json::array()}};
  EXPECT_EQ(JsonEncoder().encode(value),
            "{\n"
            "  \"B\": 1,\n"
            "  \"a\": [],\n"
            "  \"webImgUrls\": [\n"
            "    \"https://host/a/img001.jpg\",\n"
            "    \"https://host/b/p_12.png\"\n"
            "  ],\n"
            "  \"worker\": {\n"
            "    \"acquired\": {}\n"
            "  }\n"
            "}\n");
}

TEST(JsonEncoder, RoundTripsTextAndNumbers) {
  json value = {{"directory", "file:///home/kim/My%20Desktop/tovrin_dl/"},
                {"text", "画像 \"quoted\" \\ \n\t"},
                {"quality", 0.7},
                {"max", std::numeric_limits<std::int64_t>::max()}};
  // The largest 64-bit integer needs more digits than a double keeps, so it must be written and
  // read as an integer.
  json back = json::parse(JsonEncoder().encode(value));
  EXPECT_EQ(back, value);
  EXPECT_EQ(back["quality"].get<double>(), 0.7);
}

TEST(JsonEncoder, RefusesWhatJsonCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The numbers are caught by the walk before dumping, at the top level and nested; the bad string
  // only by dump, whose exception is turned into Error.
  const std::vector<json> values = {
      json(nan),
      json(-inf),
      json{{"group", {{"quality", inf}}}},
      json{{"list", {1.0, 2.0, nan}}},
      json::array({json::array({json::object({{"deep", nan}})})}),
      json{{"text", "bad \xFF byte"}},
  };
  for (const json& value : values) {
    // A plain dump would itself throw on the string that is not UTF-8.
    EXPECT_THROW(JsonEncoder().encode(value), Error)
        << value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace tovrin
