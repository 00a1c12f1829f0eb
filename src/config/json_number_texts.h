// The exact integers of a JSON document: the parser keeps a number with a
// fraction or an exponent, or one beyond 64 bits, only as a double, so the
// text of each such number is kept by the member holding it, and an
// integer spelt 2.0 or 1e3 is read from that text.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Where a member stands in the document: the keys from the top down.
using MemberPath = std::vector<std::string>;
// The text of each number kept only as a double, by its member's path;
// numbers in arrays, or anywhere below one, are left out.
using NumberTexts = std::map<MemberPath, std::string>;

// Parses `text` into `document` and returns its number texts. Throws
// nlohmann::json::exception as json::parse does: a syntax error, or a
// number beyond a double.
NumberTexts parseWithNumberTexts(std::string_view text, nlohmann::json& document);

// The exact value of a JSON number's text when it is an integer within 64
// bits (2.0, 1e3 and -0.0 are), else nothing (2.5, 1e-400, -9223372036854775809).
std::optional<std::int64_t> exactInteger(std::string_view text);

}  // namespace tovrin
