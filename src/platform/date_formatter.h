// Renders instants (the Desktop's clock gives them) with a Unicode date
// pattern (UTS #35) in the machine's time zone as it was when the formatter
// was made; Gregorian, ASCII digits.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tovrin {

class DateFormatter {
 public:
  // Throws Error (datePatternInvalid, noGregorianCalendar) when ICU refuses them.
  explicit DateFormatter(const std::string& pattern);
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  std::string string(std::chrono::system_clock::time_point when) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin
