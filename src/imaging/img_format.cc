/*
 * Matches the leading bytes against fixed signatures, one format after another, and yields nullopt
 * when none fits.
 */
#include "imaging/img_format.h"

#include <algorithm>
#include <string_view>

namespace tovrin {

using ImgFormat = ImageFormat;

std::optional<ImgFormat> formatOfBytes(std::span<const std::uint8_t> data) {
  const auto startsWith = [&](std::string_view magic, size_t at = 0) {
    // The size check comes first so that short or empty input is never read past its end.
    return data.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), data.begin() + at,
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (startsWith("\xFF\xD8\xFF")) return ImgFormat::jpeg;
  if (startsWith("\x89PNG\r\n\x1A\n")) return ImgFormat::png;
  if (startsWith("GIF87a") || startsWith("GIF89a")) return ImgFormat::gif;
  // RIFF also holds WAVE audio, so the type at offset 8 decides.
  if (startsWith("RIFF") && startsWith("WEBP", 8)) return ImgFormat::webp;
  return std::nullopt;
}

}  // namespace tovrin
