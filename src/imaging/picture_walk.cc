/*
 * Walks an encoded file block by block and returns its size only if it reaches the end with every
 * rule kept; the first broken rule ends the walk with nothing. stillPictureSize picks the walker
 * for the format, and each walker moves one offset from the signature onwards. The WebP, PNG and
 * JPEG walkers compare a length with the bytes left before they move by it, so their subtractions
 * can't wrap. Pixel data is stepped over, not decoded.
 */
#include "imaging/picture_walk.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "imaging/picture_bytes.h"

namespace tovrin {
namespace {

using namespace picture_bytes;

// --- WebP ------------------------------------------------------------------

// The size of a VP8 key frame or a VP8L bitstream, the payload of its chunk.
std::optional<PictureSize> webpImageSize(Data chunk, bool lossless) {
  if (lossless) {
    if (chunk.size() < 5 || chunk[0] != 0x2F) return std::nullopt;
    // Each side is stored less one in 14 bits, width lowest: for 5 x 3 the low 28 bits are 4 + (2
    // << 14) = 0x8004. The masks drop the bits above.
    const std::uint32_t bits = little(chunk, 1, 4);
    return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk.size() < 10 || (chunk[0] & 1) != 0 || !hasAt(chunk, 3, "\x9D\x01\x2A"))
    return std::nullopt;
  // The top two bits of each field are a scaling hint, not part of the size, which here is not
  // stored less one.
  return PictureSize{little(chunk, 6, 2) & 0x3FFF, little(chunk, 8, 2) & 0x3FFF};
}

// Chunks an extended file may hold beside its image, each once.
constexpr std::string_view kWebpExtras[] = {"ICCP", "ALPH", "EXIF", "XMP "};

std::optional<PictureSize> webpWalk(Data data) {
  // The RIFF size leaves out the first 8 bytes, so a 100-byte file must store 92. The 64-bit sum
  // keeps a size near 2^32 from wrapping to a small one.
  if (data.size() < 12 || !hasAt(data, 0, "RIFF") || !hasAt(data, 8, "WEBP") ||
      std::uint64_t{little(data, 4, 4)} + 8 != data.size())
    return std::nullopt;
  std::optional<PictureSize> canvas;
  std::optional<PictureSize> image;
  unsigned extrasSeen = 0;
  for (size_t at = 12; at < data.size();) {
    if (data.size() - at < 8) return std::nullopt;
    const std::uint64_t length = little(data, at + 4, 4);
    // An odd chunk is followed by a pad byte its length doesn't count: 7 bytes take 8. The pad
    // must lie inside the data too.
    const std::uint64_t padded = length + (length & 1);
    if (padded > data.size() - at - 8) return std::nullopt;
    const Data payload = data.subspan(at + 8, length);
    const bool lossless = hasAt(data, at, "VP8L");
    if (lossless || hasAt(data, at, "VP8 ")) {
      if (image) return std::nullopt;  // a second image
      image = webpImageSize(payload, lossless);
      if (!image) return std::nullopt;
    } else if (hasAt(data, at, "VP8X")) {
      // First, and without the animation flag.
      if (at != 12 || length < 10 || (payload[0] & 0x02) != 0) return std::nullopt;
      canvas = PictureSize{1 + little(payload, 4, 3), 1 + little(payload, 7, 3)};
    } else {
      const auto extra = std::find_if(std::begin(kWebpExtras), std::end(kWebpExtras),
                                      [&](std::string_view name) { return hasAt(data, at, name); });
      const unsigned bit = 1u << (extra - std::begin(kWebpExtras));
      // Extras need a canvas, so a simple image stands alone. An unlisted name, ANIM and ANMF
      // among them, leaves `extra` at the end and is refused here, before its bit could be
      // recorded.
      if (!canvas || extra == std::end(kWebpExtras) || (extrasSeen & bit) != 0)
        return std::nullopt;
      extrasSeen |= bit;
    }
    at += 8 + padded;
  }
  if (!image || (canvas && canvas != image)) return std::nullopt;
  return image;
}

// --- PNG -------------------------------------------------------------------

std::uint32_t crc32Of(Data bytes) {
  // Built once, on the first call: entry n holds the eight bit steps for the byte n, so the loop
  // below takes a byte at a time.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::optional<PictureSize> pngWalk(Data data) {
  if (!hasAt(data, 0, "\x89PNG\r\n\x1A\n")) return std::nullopt;
  std::optional<PictureSize> size;
  bool imageData = false;
  for (size_t at = 8; at < data.size();) {
    if (data.size() - at < 12) return std::nullopt;
    const std::uint64_t length = big(data, at, 4);
    if (length > 0x7FFFFFFF || length > data.size() - at - 12) return std::nullopt;
    // The CRC covers the type and the body but not the length. For IHDR at 8 that is 17 bytes from
    // 12, checked against the four at 29.
    if (crc32Of(data.subspan(at + 4, 4 + length)) != big(data, at + 8 + length, 4))
      return std::nullopt;
    const auto is = [&](std::string_view type) { return hasAt(data, at + 4, type); };
    // One comparison refuses both a first chunk that isn't IHDR and an IHDR anywhere later, so
    // `size` is set from the first round on.
    if (is("IHDR") != (at == 8) || (is("IHDR") && length != 13)) return std::nullopt;
    if (is("IHDR")) size = PictureSize{big(data, at + 8, 4), big(data, at + 12, 4)};
    if (is("acTL") || is("fcTL") || is("fdAT")) return std::nullopt;
    imageData = imageData || is("IDAT");
    const bool end = is("IEND");
    at += 12 + length;
    if (end) return imageData && length == 0 && at == data.size() ? size : std::nullopt;
  }
  return std::nullopt;  // no IEND
}

// --- JPEG ------------------------------------------------------------------

// The offset of the marker that ends the entropy-coded data starting at
// `at`: 0xFF followed by neither a stuffed 0 nor a restart marker.
std::optional<size_t> pastEntropyData(Data data, size_t at) {
  for (; at + 1 < data.size(); ++at) {
    if (data[at] != 0xFF) continue;
    const std::uint8_t next = data[at + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      // Steps over the second byte of the pair. A run of 0xFF advances by one instead, so for FF
      // FF D9 the offset returned is that of the second 0xFF.
      ++at;
      continue;
    }
    if (next != 0xFF) return at;
  }
  return std::nullopt;
}

std::optional<PictureSize> jpegWalk(Data data) {
  if (!hasAt(data, 0, "\xFF\xD8")) return std::nullopt;
  std::optional<PictureSize> size;
  bool scanned = false;
  for (size_t at = 2; at + 2 <= data.size();) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return scanned && at + 2 == data.size() ? size : std::nullopt;
    // These markers carry no length, so they can't be stepped over as segments; restart markers
    // belong inside the scan data.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) return std::nullopt;
    if (at + 4 > data.size()) return std::nullopt;
    const size_t length = big(data, at + 2, 2);
    if (length < 2 || length > data.size() - at - 2) return std::nullopt;
    if (isJpegFrameMarker(marker)) {
      if (size || length < 8) return std::nullopt;  // a second frame
      // Height comes before width, after the marker, the length and one precision byte.
      size = PictureSize{big(data, at + 7, 2), big(data, at + 5, 2)};
    }
    at += 2 + length;
    if (marker == 0xDA) {
      if (!size) return std::nullopt;  // a scan before the frame
      scanned = true;
      const std::optional<size_t> end = pastEntropyData(data, at);
      if (!end) return std::nullopt;
      // Back to the marker loop, so tables and further scans, as in a progressive file, are walked
      // the same way.
      at = *end;
    }
  }
  return std::nullopt;  // no EOI
}

// --- GIF -------------------------------------------------------------------

std::optional<PictureSize> gifWalk(Data data) {
  if (!(hasAt(data, 0, "GIF87a") || hasAt(data, 0, "GIF89a"))) return std::nullopt;
  std::optional<size_t> at = gifFirstBlock(data);
  if (!at) return std::nullopt;
  const PictureSize screen{little(data, 6, 2), little(data, 8, 2)};
  bool image = false;
  while (at && *at < data.size()) {
    const std::uint8_t block = data[*at];
    if (block == 0x3B) return image && *at + 1 == data.size() ? std::optional(screen) : std::nullopt;
    if (block == 0x21) {
      at = *at + 2 <= data.size() ? pastGifSubBlocks(data, *at + 2) : std::nullopt;
      continue;
    }
    // The descriptor's 10 bytes and the code size byte make 11. `image` already set means a second
    // frame.
    if (block != 0x2C || image || data.size() - *at < 11) return std::nullopt;
    const std::uint64_t right = std::uint64_t{little(data, *at + 1, 2)} + little(data, *at + 5, 2);
    const std::uint64_t bottom = std::uint64_t{little(data, *at + 3, 2)} + little(data, *at + 7, 2);
    if (right > screen.width || bottom > screen.height) return std::nullopt;
    const std::uint8_t flags = data[*at + 9];
    // The low three bits n give 2 << n colours of three bytes: n = 7 is 256 colours, 768 bytes.
    const size_t table = (flags & 0x80) ? 3 * (size_t{2} << (flags & 7)) : 0;
    image = true;
    // Past the descriptor, its colour table and the LZW code size.
    const size_t imageData = *at + 10 + table + 1;
    at = imageData <= data.size() ? pastGifSubBlocks(data, imageData) : std::nullopt;
  }
  return std::nullopt;  // no trailer
}

}  // namespace

std::optional<PictureSize> stillPictureSize(std::span<const std::uint8_t> data,
                                            ImageFormat format) {
  switch (format) {
    case ImageFormat::webp:
      return webpWalk(data);
    case ImageFormat::jpeg:
      return jpegWalk(data);
    case ImageFormat::png:
      return pngWalk(data);
    case ImageFormat::gif:
      return gifWalk(data);
  }
  // Reached only for a value outside the four formats.
  return std::nullopt;
}

}  // namespace tovrin
