// The width and height an encoded file's header gives, read without
// decoding: how the run checks that a worker's converted bytes are the
// picture it asked for before it writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/image_format.h"

namespace tovrin {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Nothing unless `data` starts with the signature of `format` and a header
// that gives a size: PNG's IHDR, GIF's logical screen, WebP's VP8X, VP8 or
// VP8L chunk, a JPEG's first frame header (SOFn) before its first scan.
std::optional<PictureSize> encodedPictureSize(std::span<const std::uint8_t> data,
                                              ImageFormat format);

}  // namespace tovrin
