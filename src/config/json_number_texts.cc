#include "config/json_number_texts.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tovrin {
namespace {

using nlohmann::json;

// Reads a document already known to parse, and notes where each number
// kept as a double stands.
class NumberTextCollector : public nlohmann::json_sax<json> {
 public:
  NumberTexts texts;

  bool start_object(std::size_t) override {
    path_.emplace_back();
    inArray_.push_back(false);
    return true;
  }
  bool key(string_t& name) override {
    path_.back() = name;
    return true;
  }
  bool end_object() override {
    path_.pop_back();
    inArray_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    inArray_.push_back(true);
    return true;
  }
  bool end_array() override {
    inArray_.pop_back();
    return true;
  }
  // Array elements are never read as integers, nor is anything below one.
  bool number_float(number_float_t, const string_t& text) override {
    if (std::find(inArray_.begin(), inArray_.end(), true) == inArray_.end()) texts[path_] = text;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }

 private:
  MemberPath path_;
  std::vector<bool> inArray_;
};

}  // namespace

NumberTexts parseWithNumberTexts(std::string_view text, json& document) {
  document = json::parse(text);
  // A second, read-only pass over text that is known to parse: the
  // library's public SAX interface gives each number's text.
  NumberTextCollector collector;
  json::sax_parse(text, &collector);
  return std::move(collector.texts);
}

std::optional<std::int64_t> exactInteger(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  size_t mantissaEnd = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, mantissaEnd);
  std::int64_t exponent = 0;
  if (mantissaEnd != std::string_view::npos) {
    std::string_view exponentText = text.substr(mantissaEnd + 1);
    bool negativeExponent = exponentText.starts_with('-');
    if (exponentText.starts_with('-') || exponentText.starts_with('+'))
      exponentText.remove_prefix(1);
    exponentText.remove_prefix(std::min(exponentText.find_first_not_of('0'), exponentText.size()));
    // Beyond 9 digits the exponent alone moves any non-zero digit out of range.
    if (exponentText.size() > 9) exponentText = "999999999";
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (negativeExponent) exponent = -exponent;
  }
  // All digits, and the exponent counted from after the last one.
  std::string digits;
  for (char c : mantissa) {
    if (c == '.') {
      exponent -= static_cast<std::int64_t>(mantissa.size() - mantissa.find('.') - 1);
    } else {
      digits += c;
    }
  }
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;
  if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 19) return std::nullopt;
  digits.append(static_cast<size_t>(exponent), '0');
  std::uint64_t magnitude = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (result.ec != std::errc()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace tovrin
