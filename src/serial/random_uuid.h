// Random (version 4) UUIDs, whose leading hex digits make folder and file
// names unique.
#pragma once

#include <string>

namespace tovrin {

// Canonical upper-case form, e.g. "1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D".
std::string randomUuidText();

// The first 8 hex digits of a new randomUuidText().
std::string randomUuidPrefix8();

}  // namespace tovrin
