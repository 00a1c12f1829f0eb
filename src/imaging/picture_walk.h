// A converted picture walked to its last byte before the run writes it:
// one well-formed still picture of the target format, nothing before or
// after it, no animation, every length inside the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "imaging/picture_header.h"
#include "platform/image_format.h"

namespace tovrin {

// The size of the one still picture `data` holds as `format`; nothing for
// anything else:
// - WebP: the RIFF size is the length, every chunk lies inside it, one
//   image (VP8 or VP8L, alone or after a VP8X beside at most ALPH, ICCP,
//   EXIF and XMP), no animation, and a VP8X canvas the image's own size;
// - PNG: the signature, IHDR first, every chunk inside and its CRC right,
//   image data, IEND last and nothing after, no APNG chunk;
// - JPEG: the markers walked to EOI and nothing after, one frame header,
//   scans after it;
// - GIF: one image inside the logical screen, the trailer last.
std::optional<PictureSize> stillPictureSize(std::span<const std::uint8_t> data,
                                            ImageFormat format);

}  // namespace tovrin
