// Base of every component error: a case, its payload, and a short
// description for log records and notifications.
#pragma once

#include <stdexcept>
#include <string>

namespace tovrin {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

// "ENOENT (No such file or directory)" style text for an errno value.
std::string errnoText(int err);

}  // namespace tovrin
