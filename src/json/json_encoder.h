// The shared JSON encoder of the files the tool writes: pretty-printed,
// object keys sorted (nlohmann's objects keep keys sorted).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tovrin {

class JsonEncoder {
 public:
  // Throws tovrin::Error when a value cannot be encoded (a number
  // that is not finite, a string that is not UTF-8).
  std::string encode(const nlohmann::json& value) const;
};

}  // namespace tovrin
