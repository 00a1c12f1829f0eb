/*
 * Wraps one ICU formatter whose locale, zone and calendar are settled in the constructor; string()
 * then only converts the instant and formats it.
 */
#include "platform/date_formatter.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "platform/error.h"

namespace tovrin {

// Keeps the ICU types out of the header.
struct DateFormatter::Impl {
  std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter(const std::string& pattern) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  // en_US_POSIX fixes the Gregorian calendar and ASCII digits whatever the
  // user's locale; the zone is read once, now.
  icu::Locale locale("en_US_POSIX");
  impl_->format = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8(pattern), locale, status);
  if (U_FAILURE(status)) throw Error(ErrorCase::datePatternInvalid, pattern);
  impl_->format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  // Built with the zone set above, because adopting a calendar replaces the one that holds the
  // zone. It is deleted by hand on failure, as ownership passes only with adoptCalendar.
  auto* calendar = new icu::GregorianCalendar(impl_->format->getTimeZone(), locale, status);
  if (U_FAILURE(status)) {
    delete calendar;
    throw Error(ErrorCase::noGregorianCalendar);
  }
  impl_->format->adoptCalendar(calendar);
}

// Defined here, where Impl is complete.
DateFormatter::~DateFormatter() = default;

std::string DateFormatter::string(std::chrono::system_clock::time_point when) const {
  // UDate counts milliseconds since 1970; finer parts are dropped.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  impl_->format->format(static_cast<UDate>(ms), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tovrin
