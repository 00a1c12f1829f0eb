#include "imaging/picture_header.h"

#include <algorithm>
#include <string_view>

namespace tovrin {
namespace {

using Data = std::span<const std::uint8_t>;

bool hasAt(Data data, size_t at, std::string_view text) {
  return data.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), data.begin() + at,
                    [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
}

// Little- and big-endian fields of `count` bytes; the caller checked the size.
std::uint32_t little(Data data, size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | data[at + i];
  return value;
}
std::uint32_t big(Data data, size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | data[at + i];
  return value;
}

std::optional<PictureSize> pngSize(Data data) {
  if (data.size() < 24 || !hasAt(data, 0, "\x89PNG\r\n\x1A\n") || !hasAt(data, 12, "IHDR"))
    return std::nullopt;
  return PictureSize{big(data, 16, 4), big(data, 20, 4)};
}

std::optional<PictureSize> gifSize(Data data) {
  if (data.size() < 10 || !(hasAt(data, 0, "GIF87a") || hasAt(data, 0, "GIF89a")))
    return std::nullopt;
  return PictureSize{little(data, 6, 2), little(data, 8, 2)};
}

std::optional<PictureSize> webpSize(Data data) {
  if (data.size() < 30 || !hasAt(data, 0, "RIFF") || !hasAt(data, 8, "WEBP")) return std::nullopt;
  if (hasAt(data, 12, "VP8X")) return PictureSize{1 + little(data, 24, 3), 1 + little(data, 27, 3)};
  if (hasAt(data, 12, "VP8 ") && hasAt(data, 23, "\x9D\x01\x2A"))
    return PictureSize{little(data, 26, 2) & 0x3FFF, little(data, 28, 2) & 0x3FFF};
  if (hasAt(data, 12, "VP8L") && data[20] == 0x2F) {
    const std::uint32_t bits = little(data, 21, 4);
    return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

// Walks the marker segments up to the first frame header.
std::optional<PictureSize> jpegSize(Data data) {
  if (!hasAt(data, 0, "\xFF\xD8")) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the scan
    const size_t length = big(data, at + 2, 2);
    if (length < 2) return std::nullopt;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > data.size()) return std::nullopt;
      return PictureSize{big(data, at + 7, 2), big(data, at + 5, 2)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> encodedPictureSize(std::span<const std::uint8_t> data,
                                              ImageFormat format) {
  switch (format) {
    case ImageFormat::webp:
      return webpSize(data);
    case ImageFormat::jpeg:
      return jpegSize(data);
    case ImageFormat::png:
      return pngSize(data);
    case ImageFormat::gif:
      return gifSize(data);
  }
  return std::nullopt;
}

}  // namespace tovrin
