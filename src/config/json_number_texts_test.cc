/*
 * Checks which numbers keep their source text and under which path, which inputs throw, and which
 * number texts convert to an exact 64-bit integer.
 */
#include "config/json_number_texts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tovrin {
namespace {

using nlohmann::json;

TEST(JsonNumberTexts, KeepsTheTextOfEachMemberNumberKeptAsADouble) {
  json document;
  NumberTexts texts = parseWithNumberTexts(
      R"({"a": 2.0, "b": {"c": 1e3, "d": 7}, "e": [1.5, {"f": 2.5}], "g": 18446744073709551616})",
      document);
  // Whole-map equality also proves absences: d is an integer, and 1.5 and f lie within an array.
  // The value of g is 2^64, one past the unsigned range, so it becomes a double.
  EXPECT_EQ(texts, (NumberTexts{{{"a"}, "2.0"},
                                {{"b", "c"}, "1e3"},
                                {{"g"}, "18446744073709551616"}}));
  EXPECT_EQ(document["b"]["d"], 7);
  EXPECT_EQ(document["e"][1]["f"], 2.5);
}

TEST(JsonNumberTexts, TextThatIsNotJsonThrowsAsTheParserDoes) {
  for (const char* text : {"{", "{\"a\": 1e999}", "[1,]", ""}) {
    SCOPED_TRACE(text);
    json document;
    EXPECT_THROW(parseWithNumberTexts(text, document), json::exception);
  }
}

TEST(JsonNumberTexts, ExactIntegers) {
  // 12.50e1 gives digits 1250 with exponent 1 - 2 = -1; dropping the trailing zero leaves 125 with
  // exponent 0.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2.0", 2},          {"1e3", 1000},       {"-0.0", 0},
      {"2.5", std::nullopt}, {"1e-400", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"-9223372036854775808", INT64_MIN},    {"12.50e1", 125},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(exactInteger(text), value);
  }
}

}  // namespace
}  // namespace tovrin
