// Bounds-checked reads of the fields of an encoded picture, shared by the
// readers of headers and the walkers of whole files in src/imaging.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovrin::picture_bytes {

using Data = std::span<const std::uint8_t>;

inline bool hasAt(Data data, size_t at, std::string_view text) {
  return at <= data.size() && data.size() - at >= text.size() &&
         std::equal(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
}

// Little- and big-endian fields of `count` bytes; the caller checked the size.
inline std::uint32_t little(Data data, size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | data[at + i];
  return value;
}
inline std::uint32_t big(Data data, size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | data[at + i];
  return value;
}

// JPEG: whether `marker` starts a frame header (SOFn; not DHT, JPG, DAC).
inline bool isJpegFrameMarker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// GIF: the offset just past the sub-blocks that start at `at` (each a
// length byte and that many bytes, the last of length 0); nothing when they
// run past the end.
inline std::optional<size_t> pastGifSubBlocks(Data data, size_t at) {
  while (at < data.size()) {
    const size_t length = data[at];
    ++at;
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

// GIF: the offset of the first block after the header, the logical screen
// and the global colour table; nothing when the table runs past the end.
inline std::optional<size_t> gifFirstBlock(Data data) {
  if (data.size() < 13) return std::nullopt;
  size_t at = 13;
  if (data[10] & 0x80) at += 3 * (size_t{2} << (data[10] & 7));
  return at <= data.size() ? std::optional(at) : std::nullopt;
}

}  // namespace tovrin::picture_bytes
