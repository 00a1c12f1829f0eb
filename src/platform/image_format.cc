/*
 * One table pairs each format with its lower-case extensions, and both the lookup and the default
 * list walk it in order, so they agree on names and priority.
 */
#include "platform/image_format.h"

#include <algorithm>
#include <array>

#include "text/text.h"

namespace tovrin {
namespace {

struct FormatExtensions {
  ImageFormat format;
  std::vector<std::string_view> extensions;  // the usual one first
};

// In the order a series tries the formats by default.
const std::array<FormatExtensions, 4>& formatTable() {
  static const std::array<FormatExtensions, 4> table = {{
      {ImageFormat::webp, {"webp"}},
      {ImageFormat::jpeg, {"jpg", "jpeg", "jpe", "jif"}},
      {ImageFormat::png, {"png"}},
      {ImageFormat::gif, {"gif"}},
  }};
  return table;
}

}  // namespace

std::optional<ImageFormat> imageFormatOfExtension(std::string_view ext) {
  // The table holds lower case only, so "JPEG" becomes "jpeg" and then matches the second jpeg
  // entry.
  const std::string lower = toLowerUnicode(ext);
  for (const FormatExtensions& entry : formatTable()) {
    if (std::find(entry.extensions.begin(), entry.extensions.end(), lower) !=
        entry.extensions.end())
      return entry.format;
  }
  return std::nullopt;
}

std::vector<std::string> defaultImageExtensions() {
  std::vector<std::string> exts;
  // front() needs a non-empty extension list, so a new table row must name at least one.
  for (const FormatExtensions& entry : formatTable()) exts.emplace_back(entry.extensions.front());
  return exts;
}

}  // namespace tovrin
