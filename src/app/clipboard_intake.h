// Turns a text of addresses, the clipboard's or the command line's operands,
// into the run's work: every http(s) address on a line of its own, then
// those that name a target image type.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "address/url.h"

namespace tovrin {

// The URLs of the lines that, trimmed, begin with "http://" or "https://"
// (case-sensitive) and parse as an address the HTTP client can use
// (parseWebAddress: a Unicode host in its IDNA ASCII form); in line order,
// duplicates kept. No text, no URLs.
std::vector<Url> webUrlsFromClipboard(const std::optional<std::string>& clipboardText);

// The members of `urls` whose lower-cased path extension is one of `exts`
// (lower-case, no dot), in their order. Query and fragment never count.
std::vector<Url> webUrlsToImageUrls(const std::vector<Url>& urls,
                                    const std::vector<std::string>& exts);

}  // namespace tovrin
