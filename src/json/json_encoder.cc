#include "json/json_encoder.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace tovrin {
namespace {

bool allFinite(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  for (const auto& item : value) {
    if (!item.is_primitive() && !allFinite(item)) return false;
    if (item.is_number_float() && !std::isfinite(item.get<double>())) return false;
  }
  return true;
}

}  // namespace

std::string JsonEncoder::encode(const nlohmann::json& value) const {
  // nlohmann writes NaN and infinities as null; refuse them as an encoder must.
  if (!allFinite(value)) throw Error(ErrorCase::jsonEncodeFailed, "a number is not finite");
  try {
    return value.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw Error(ErrorCase::jsonEncodeFailed, e.what());
  }
}

}  // namespace tovrin
