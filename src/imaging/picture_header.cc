/*
 * Reads a picture's width and height straight from its header bytes, without decoding any pixels.
 * There are two ways in: encodedPictureSize takes the format as given and holds the bytes to a
 * strict reading, while readSourceHeader may let the bytes overrule the declared format and
 * accepts looser input, as decoders do. Both dispatch to one parser per format, and each parser
 * checks the length before it reads a field and gives nothing on a mismatch. Only readSourceHeader
 * also applies the size limits; its result can later be held against the decoded picture through
 * fits.
 */
#include "imaging/picture_header.h"

#include "imaging/codecs.h"
#include "imaging/img_format.h"
#include "imaging/picture_bytes.h"

namespace tovrin {
namespace {

using namespace picture_bytes;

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

// A VP8 key frame's or a VP8L bitstream's own size, at `at`.
std::optional<PictureSize> vp8Size(Data data, size_t at) {
  // The start code follows a 3-byte frame tag, and the two sizes end at byte 10.
  if (at + 10 > data.size() || !hasAt(data, at + 3, "\x9D\x01\x2A")) return std::nullopt;
  // The top two bits of each field are a scaling hint, not size, so they are masked off.
  return PictureSize{little(data, at + 6, 2) & 0x3FFF, little(data, at + 8, 2) & 0x3FFF};
}
std::optional<PictureSize> vp8lSize(Data data, size_t at) {
  if (at + 5 > data.size() || data[at] != 0x2F) return std::nullopt;
  const std::uint32_t bits = little(data, at + 1, 4);
  // Both sides are stored less one in 14 bits each, width lowest: a stored 36 means 37 pixels.
  return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
}

std::optional<PictureSize> webpSize(Data data) {
  if (data.size() < 30 || !hasAt(data, 0, "RIFF") || !hasAt(data, 8, "WEBP")) return std::nullopt;
  // The canvas sides are 24-bit and stored less one; the second ends at byte 30, hence the minimum
  // above.
  if (hasAt(data, 12, "VP8X")) return PictureSize{1 + little(data, 24, 3), 1 + little(data, 27, 3)};
  if (hasAt(data, 12, "VP8 ")) return vp8Size(data, 20);
  if (hasAt(data, 12, "VP8L")) return vp8lSize(data, 20);
  return std::nullopt;
}

// Walks the marker segments up to the first frame header. `skipStrays`:
// bytes that are no marker are passed over, as libjpeg does.
std::optional<PictureSize> jpegSize(Data data, bool skipStrays = false) {
  if (!hasAt(data, 0, "\xFF\xD8")) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) {
      if (!skipStrays) return std::nullopt;
      ++at;
      continue;
    }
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
    if (isJpegFrameMarker(marker)) {
      // The length counts its own two bytes, then precision, height and width: 7 at least. Height
      // comes before width.
      if (length < 7 || at + 9 > data.size()) return std::nullopt;
      return PictureSize{big(data, at + 7, 2), big(data, at + 5, 2)};
    }
    // The length leaves out the two marker bytes: from offset 2, a length of 16 leads to 20.
    at += 2 + length;
  }
  return std::nullopt;
}

// As giflib's decoder sizes the picture: the logical screen (after "GIF"
// and any version), or where either of its sides is 0, the extent of the
// first image.
std::optional<PictureSize> gifSourceSize(Data data) {
  if (data.size() < 10 || !hasAt(data, 0, "GIF")) return std::nullopt;
  PictureSize screen{little(data, 6, 2), little(data, 8, 2)};
  if (screen.width != 0 && screen.height != 0) return screen;
  std::optional<size_t> at = gifFirstBlock(data);
  // Steps over extension blocks; the 2 covers the introducer and its label, which come before the
  // sub-blocks.
  while (at && *at + 1 < data.size() && data[*at] == 0x21)
    at = pastGifSubBlocks(data, *at + 2);
  if (!at || *at + 10 > data.size() || data[*at] != 0x2C) return std::nullopt;
  // The extent is offset plus size: an image 30 wide placed at 10 gives 40. A side that the screen
  // does state is kept.
  if (screen.width == 0) screen.width = little(data, *at + 1, 2) + little(data, *at + 5, 2);
  if (screen.height == 0) screen.height = little(data, *at + 3, 2) + little(data, *at + 7, 2);
  return screen;
}

std::optional<PictureSize> webpSourceSize(Data data) {
  if (hasAt(data, 0, "RIFF")) return webpSize(data);
  // Without a RIFF container the data may be a bare bitstream, so both kinds are tried from offset
  // 0.
  if (std::optional<PictureSize> size = vp8Size(data, 0)) return size;
  return vp8lSize(data, 0);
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

bool SourceHeader::fits(PictureSize decoded) const {
  // With mayTurn set, a 40x30 header also fits a picture decoded as 30x40.
  return decoded == size || (mayTurn && decoded == PictureSize{size.height, size.width});
}

std::optional<SourceHeader> readSourceHeader(std::span<const std::uint8_t> data,
                                             ImageFormat declared) {
  // A declared WebP stays WebP, which lets bare bitstreams reach webpSourceSize; otherwise the
  // format found in the bytes wins, and the declared one serves only when none is found.
  const ImageFormat format =
      declared == ImageFormat::webp ? declared : formatOfBytes(data).value_or(declared);
  std::optional<PictureSize> size;
  switch (format) {
    case ImageFormat::webp:
      size = webpSourceSize(data);
      break;
    case ImageFormat::jpeg:
      size = jpegSize(data, true);
      break;
    case ImageFormat::png:
      size = pngSize(data);
      break;
    case ImageFormat::gif:
      size = gifSourceSize(data);
      break;
  }
  if (!size || !imageSizeAcceptable(size->width, size->height)) return std::nullopt;
  return SourceHeader{format, *size, format == ImageFormat::jpeg};
}

}  // namespace tovrin
