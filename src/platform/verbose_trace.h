// The account --verbose gives on standard error: each request and its
// outcome, waits, retries, spelling changes, pages saved before and
// conversions, one line each. Off unless switched on; the lines are
// English, passwords in addresses are masked and control characters
// replaced, and no caller passes a header value or a cookie.
#pragma once

#include <string_view>

namespace tovrin {

// From now on, verboseTrace writes to `fd`.
void verboseTraceTo(int fd);
bool verboseTraceOn();
// Writes `line` and a line feed when switched on; nothing otherwise.
void verboseTrace(std::string_view line);

}  // namespace tovrin
