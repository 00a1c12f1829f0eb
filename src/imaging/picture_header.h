// The width and height an encoded file's header gives, read without
// decoding: what the run knows of a source picture before a worker decodes
// it, and the size a saved page's header gives.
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

// A source picture as the converter will decode it: the format it is
// decoded as and the size its header gives.
struct SourceHeader {
  ImageFormat format = ImageFormat::webp;
  PictureSize size;
  // A JPEG's EXIF orientation may turn it: decoded, it may be `size`
  // transposed.
  bool mayTurn = false;
  // Whether a decoded picture of `decoded` is this source.
  bool fits(PictureSize decoded) const;
};

// Reads the header of a source whose address said `declared`, as the
// converter chooses its decoder: a WebP by its name or by its signature
// (libwebp also takes a bare VP8 or VP8L bitstream), the others by their
// signature, or without one by their name. A JPEG's frame header is found
// past stray bytes between segments, as libjpeg finds it; a GIF of any
// version without a logical screen's width or height takes it from its
// first image. Nothing when no header gives a size the decoders accept.
std::optional<SourceHeader> readSourceHeader(std::span<const std::uint8_t> data,
                                             ImageFormat declared);

}  // namespace tovrin
