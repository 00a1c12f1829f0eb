/*
 * Holds each walker to its format's rules: a picture from the program's own encoder must pass, and
 * the same picture cut, extended or rebuilt to break a rule must give no size. The small builders
 * write chunks with right lengths, padding and CRCs, so that a refusal comes from the rule under
 * test rather than from a damaged chunk. Pieces of the good file are cut out at offsets taken from
 * the format's structure, and check compares every case and names the one that fails.
 */
#include "imaging/picture_walk.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

constexpr PictureSize kSize{5, 3};

// A 5 x 3 picture encoded by this program's own encoder for `format`.
Bytes encoded(ImageFormat format) {
  RgbaImage image{5, 3, 20, PixelBytes(60, 200), {}, true};
  const WebpCodec webp(80.0f);
  return codecOf(format).encode(std::move(image), {0.7f, webp, false});
}

// `a` comes in by value, so a sum leaves its operands unchanged and can be chained.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The range is half-open: `to` is not included, and from <= to <= size must hold.
Bytes slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}
Bytes little32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes big32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// --- WebP's pieces ---
Bytes webpChunk(std::string_view type, const Bytes& payload) {
  Bytes out = bytesOf(type) + little32(static_cast<std::uint32_t>(payload.size())) + payload;
  // The pad byte is added after the size was written, so the size doesn't count it, as the walker
  // expects.
  if (payload.size() % 2) out.push_back(0);
  return out;
}
Bytes riff(const Bytes& chunks) {
  // The size counts "WEBP" and the chunks, hence the 4; with the 8 bytes before them this is the
  // whole length.
  return bytesOf("RIFF") + little32(static_cast<std::uint32_t>(chunks.size() + 4)) +
         bytesOf("WEBP") + chunks;
}
Bytes vp8x(std::uint8_t flags, PictureSize canvas) {
  // The canvas is stored less one, so both sides must be at least 1 or the subtraction wraps. 5 x
  // 3 becomes 04 00 00 and 02 00 00.
  const std::uint32_t w = canvas.width - 1, h = canvas.height - 1;
  return webpChunk("VP8X", {flags, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8),
                            std::uint8_t(w >> 16), std::uint8_t(h), std::uint8_t(h >> 8),
                            std::uint8_t(h >> 16)});
}

// --- PNG's pieces ---
Bytes pngChunk(std::string_view type, const Bytes& payload) {
  const Bytes typed = bytesOf(type) + payload;
  // The CRC comes from zlib and not from the walker's own function, so the two are checked against
  // each other.
  return big32(static_cast<std::uint32_t>(payload.size())) + typed +
         big32(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

struct Case {
  const char* name;
  Bytes bytes;
  ImageFormat format;
  std::optional<PictureSize> size;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(stillPictureSize(c.bytes, c.format), c.size) << c.name;
}

TEST(PictureWalkTest, WebpIsOneStillImageFilledToItsRiffSize) {
  const Bytes good = encoded(ImageFormat::webp);  // simple format: one VP8L chunk
  const Bytes image = slice(good, 12, good.size());
  // Seven bytes, an odd length, so the walk must also step over a pad byte.
  const Bytes iccp = webpChunk("ICCP", Bytes(7, 1));
  const ImageFormat f = ImageFormat::webp;
  // The walker tests only the animation bit of the VP8X flags, so 0x20 changes nothing for it. The
  // overlong EXIF claims 100 bytes where none follow, though the RIFF size is right. The frame
  // chunk leaves the animation bit clear and is refused for its name.
  check({
      {"good", good, f, kSize},
      {"extended, with a profile", riff(vp8x(0x20, kSize) + iccp + image), f, kSize},
      {"cut", slice(good, 0, good.size() - 1), f, std::nullopt},
      {"cut in its RIFF header", slice(good, 0, 10), f, std::nullopt},
      {"a byte after the RIFF size", good + Bytes{0}, f, std::nullopt},
      {"a chunk past the RIFF size", riff(image + bytesOf("EXIF") + little32(100)), f,
       std::nullopt},
      {"two images", riff(image + image), f, std::nullopt},
      {"an image beside the canvas of another", riff(vp8x(0, {5, 4}) + image), f, std::nullopt},
      {"animated", riff(vp8x(0x02, kSize) + webpChunk("ANIM", Bytes(6, 0)) + image), f,
       std::nullopt},
      {"a frame chunk", riff(vp8x(0, kSize) + webpChunk("ANMF", image)), f, std::nullopt},
      {"a chunk beside a simple image", riff(image + webpChunk("EXIF", {1})), f, std::nullopt},
      {"an unknown chunk", riff(vp8x(0, kSize) + image + webpChunk("ABCD", {1})), f,
       std::nullopt},
      {"two profiles", riff(vp8x(0x20, kSize) + iccp + iccp + image), f, std::nullopt},
      {"the canvas not first", riff(image + vp8x(0, kSize)), f, std::nullopt},
      {"no image", riff(vp8x(0, kSize) + iccp), f, std::nullopt},
  });
}

TEST(PictureWalkTest, PngIsOneStillImageWithRightCrcsToItsIend) {
  const Bytes good = encoded(ImageFormat::png);
  // The signature, then IHDR whole: length 4, type 4, body 13 and CRC 4 make 25.
  const size_t afterHeader = 8 + 25;
  const Bytes head = slice(good, 0, afterHeader);
  const Bytes rest = slice(good, afterHeader, good.size());
  Bytes wrongCrc = good;
  // The last byte of IHDR's CRC, at offset 32; the header's fields stay right.
  wrongCrc[afterHeader - 1] ^= 1;
  const Bytes iend = pngChunk("IEND", {});
  const ImageFormat f = ImageFormat::png;
  // The added chunks carry right CRCs, so the IEND with a body fails for its length alone and the
  // second IHDR for its place. Cutting 12 bytes takes off exactly the empty IEND.
  check({
      {"good", good, f, kSize},
      {"a text chunk", head + pngChunk("tEXt", bytesOf("a\0b")) + rest, f, kSize},
      {"cut", slice(good, 0, good.size() - 1), f, std::nullopt},
      {"no IEND", slice(good, 0, good.size() - 12), f, std::nullopt},
      {"a byte after IEND", good + Bytes{0}, f, std::nullopt},
      {"a chunk after IEND", good + iend, f, std::nullopt},
      {"a wrong CRC", wrongCrc, f, std::nullopt},
      {"a chunk longer than the file", head + big32(1000) + bytesOf("tEXt") + iend, f,
       std::nullopt},
      {"animated", head + pngChunk("acTL", Bytes(8, 0)) + rest, f, std::nullopt},
      {"a frame control chunk", head + pngChunk("fcTL", Bytes(26, 0)) + rest, f, std::nullopt},
      {"two headers", head + slice(good, 8, afterHeader) + rest, f, std::nullopt},
      {"no header first", bytesOf("\x89PNG\r\n\x1A\n") + pngChunk("tEXt", {1}) +
                              slice(good, 8, good.size()),
       f, std::nullopt},
      {"no image data", head + iend, f, std::nullopt},
      {"an IEND with a body", head + slice(rest, 0, rest.size() - 12) + pngChunk("IEND", {0}), f,
       std::nullopt},
  });
}

TEST(PictureWalkTest, JpegIsOneFrameWalkedToItsEoi) {
  const Bytes good = encoded(ImageFormat::jpeg);
  // Its first frame header, to be repeated.
  size_t frame = 2;
  // Steps from segment to segment by 2 plus the length, which counts itself. It depends on the
  // encoder writing a C0 or C2 frame and no fill bytes before it; otherwise it could run past the
  // end.
  while (good[frame + 1] != 0xC0 && good[frame + 1] != 0xC2)
    frame += 2 + (good[frame + 2] << 8 | good[frame + 3]);
  const size_t frameEnd = frame + 2 + (good[frame + 2] << 8 | good[frame + 3]);
  const Bytes sof = slice(good, frame, frameEnd);
  const Bytes before = slice(good, 0, frameEnd);
  const Bytes after = slice(good, frameEnd, good.size());
  const ImageFormat f = ImageFormat::jpeg;
  // `before` ends right after the frame header, so adding EOI there gives a file with a size but
  // no scan. With a second picture, the first EOI is met before the data ends.
  check({
      {"good", good, f, kSize},
      {"a comment", slice(good, 0, 2) + Bytes{0xFF, 0xFE, 0, 4, 'h', 'i'} + slice(good, 2, good.size()),
       f, kSize},
      {"cut", slice(good, 0, good.size() - 1), f, std::nullopt},
      {"cut in a segment", slice(good, 0, frame + 5), f, std::nullopt},
      {"a byte after EOI", good + Bytes{0}, f, std::nullopt},
      {"a second picture after EOI", good + good, f, std::nullopt},
      {"two frame headers", before + sof + after, f, std::nullopt},
      {"a segment longer than the file",
       slice(good, 0, 2) + Bytes{0xFF, 0xE1, 0xFF, 0xF0} + slice(good, 2, good.size()), f,
       std::nullopt},
      {"no scan", before + Bytes{0xFF, 0xD9}, f, std::nullopt},
      {"a scan before the frame",
       slice(good, 0, 2) + Bytes{0xFF, 0xDA, 0, 2, 0xFF, 0xD9}, f, std::nullopt},
      {"a stray byte between segments", slice(good, 0, 2) + Bytes{0} + slice(good, 2, good.size()),
       f, std::nullopt},
  });
}

TEST(PictureWalkTest, GifIsOneImageInsideItsScreenAndTheTrailerLast) {
  const Bytes good = encoded(ImageFormat::gif);
  // Where its only image starts: after the header, the screen and its
  // global colour table, and any extension.
  size_t image = 13 + ((good[10] & 0x80) ? 3 * (2 << (good[10] & 7)) : 0);
  while (good[image] == 0x21) {
    // Past the introducer and the label, then from one sub-block to the next by its length byte,
    // up to the zero that ends them.
    image += 2;
    while (good[image] != 0) image += 1 + good[image];
    ++image;
  }
  const Bytes head = slice(good, 0, image);
  // Leaves out the trailer byte, so that images can be put one after another and the trailer added
  // by hand.
  const Bytes picture = slice(good, image, good.size() - 1);
  const Bytes trailer = {0x3B};
  Bytes outside = picture;
  // This is the low byte of the left offset: 1 + 5 = 6 exceeds the screen's width of 5.
  outside[1] = 1;  // one pixel to the right: past the screen's edge
  // A looping extension alone is no ground for refusal: with one image the file passes, and the
  // second image is what makes it fail. It holds an 11-byte sub-block, a 3-byte one and the ending
  // zero.
  const Bytes loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                      3,    1,    0,  0,   0};
  const ImageFormat f = ImageFormat::gif;
  check({
      {"good", good, f, kSize},
      {"an extension before the image", head + loop + picture + trailer, f, kSize},
      {"cut", slice(good, 0, good.size() - 1), f, std::nullopt},
      {"cut in the image", slice(good, 0, image + 5), f, std::nullopt},
      {"a byte after the trailer", good + Bytes{0}, f, std::nullopt},
      {"two images", head + picture + picture + trailer, f, std::nullopt},
      {"animated", head + loop + picture + picture + trailer, f, std::nullopt},
      {"an image past the screen", head + outside + trailer, f, std::nullopt},
      {"no image", head + trailer, f, std::nullopt},
      {"an unknown block", head + Bytes{0x99} + picture + trailer, f, std::nullopt},
  });
}

// The size walked is the file's own: the caller compares it with the
// source's.
TEST(PictureWalkTest, GivesTheSizeTheHeaderGives) {
  for (const ImageFormat format :
       {ImageFormat::webp, ImageFormat::jpeg, ImageFormat::png, ImageFormat::gif}) {
    // Taller than wide, so that swapped sides would show: the stride is 3 * 4 = 12, and 12 * 7 =
    // 84 bytes.
    RgbaImage image{3, 7, 12, PixelBytes(84, 20), {}, true};
    const WebpCodec webp(80.0f);
    const Bytes bytes = codecOf(format).encode(std::move(image), {0.7f, webp, false});
    EXPECT_EQ(stillPictureSize(bytes, format), (PictureSize{3, 7})) << int(format);
    const ImageFormat other = format == ImageFormat::png ? ImageFormat::gif : ImageFormat::png;
    EXPECT_EQ(stillPictureSize(bytes, other), std::nullopt) << int(format);
  }
}

}  // namespace
}  // namespace tovrin
