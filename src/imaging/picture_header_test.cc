/*
 * Tests both header readers: encodedPictureSize, which is told the format, and readSourceHeader,
 * which settles it from the bytes and the declared one. Real inputs are 5 x 3 pictures from the
 * program's encoders; odd ones are written by hand or made by cutting, patching or inserting into
 * those encodings. The edits use fixed offsets, so they depend on the layout the encoders give. A
 * last test checks which decoded sizes a header fits.
 */
#include "imaging/picture_header.h"

#include <gtest/gtest.h>

#include "imaging/codecs.h"
#include "imaging/test_images.h"

namespace tovrin {
namespace {

// A 5 x 3 picture encoded by this program's own encoder for `format`.
Bytes encoded(ImageFormat format) {
  // The stride is 5 * 4 = 20 bytes and the pixels take 20 * 3 = 60, each byte 200, the alpha ones
  // too.
  RgbaImage image{5, 3, 20, PixelBytes(60, 200), {}, true};
  const WebpCodec webp(80.0f);
  return codecOf(format).encode(std::move(image), {0.7f, webp, false});
}

TEST(PictureHeaderTest, GivesTheSizeOfEachFormatsEncoding) {
  for (const ImageFormat format :
       {ImageFormat::webp, ImageFormat::jpeg, ImageFormat::png, ImageFormat::gif}) {
    const Bytes bytes = encoded(format);
    EXPECT_EQ(encodedPictureSize(bytes, format), (PictureSize{5, 3})) << int(format);
    // Nothing for the bytes cut short, or taken for another format.
    EXPECT_EQ(encodedPictureSize(std::span(bytes).first(8), format), std::nullopt) << int(format);
    // PNG is the wrong guess for the other three formats; PNG itself is tried as GIF.
    const ImageFormat other = format == ImageFormat::png ? ImageFormat::gif : ImageFormat::png;
    EXPECT_EQ(encodedPictureSize(bytes, other), std::nullopt) << int(format);
  }
}

TEST(PictureHeaderTest, ReadsEachKindOfHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat format;
    std::optional<PictureSize> size;
  };
  // RIFF and chunk sizes left at zero; at least 30 bytes.
  const auto riff = [](std::string_view chunk, const Bytes& body) {
    // The zero bytes are added as counted strings, since a literal would end at its first zero.
    // The head is 5 * 4 = 20 bytes, so the body starts at offset 20.
    const std::string head = "RIFF" + std::string(4, '\0') + "WEBP" + std::string(chunk) +
                             std::string(4, '\0');
    // A five-byte VP8L body would end at 25; zeros fill it up to 30.
    Bytes out(std::max<size_t>(head.size() + body.size(), 30), 0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
  };
  // VP8X holds each side less one in three little-endian bytes: 0F 27 00 is 9999, so 10000. VP8L
  // packs 14-bit sides less one after 0x2F: 0x0018C063 gives 99 and 99, so 100 x 100. A JPEG frame
  // gives its height first, big-endian, so 0x0102 is the height.
  const Case cases[] = {
      {"VP8X", riff("VP8X", {0, 0, 0, 0, 0x0F, 0x27, 0, 0x3F, 0x1F, 0}), ImageFormat::webp,
       PictureSize{10000, 8000}},
      {"VP8L", riff("VP8L", {0x2F, 0x63, 0xC0, 0x18, 0}), ImageFormat::webp, PictureSize{100, 100}},
      {"VP8 without its start code", riff("VP8 ", {0, 0, 0, 1, 2, 3, 0x10, 0, 0x10, 0}),
       ImageFormat::webp, std::nullopt},
      {"JPEG: a comment, then a progressive frame",
       {0xFF, 0xD8, 0xFF, 0xFE, 0, 3, 'x', 0xFF, 0xC2, 0, 11, 8, 0x01, 0x02, 0x03, 0x04},
       ImageFormat::jpeg,
       PictureSize{0x0304, 0x0102}},
      {"JPEG: a scan before any frame",
       {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0, 0},
       ImageFormat::jpeg,
       std::nullopt},
      {"JPEG: a segment that runs past the end",
       {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0, 0},
       ImageFormat::jpeg,
       std::nullopt},
      {"GIF87a",
       {'G', 'I', 'F', '8', '7', 'a', 1, 2, 3, 4},
       ImageFormat::gif,
       PictureSize{0x0201, 0x0403}},
  };
  for (const Case& c : cases) EXPECT_EQ(encodedPictureSize(c.bytes, c.format), c.size) << c.name;
}

// The source's header as the converter will decode the source: the format
// its bytes name (a WebP by its name too), the stored size, and whether an
// EXIF orientation may turn it.
TEST(PictureHeaderTest, ReadsASourcesHeaderAsItsDecoderWould) {
  const Bytes jpeg = encoded(ImageFormat::jpeg);
  const Bytes png = encoded(ImageFormat::png);
  const Bytes gif = encoded(ImageFormat::gif);
  const Bytes webp = encoded(ImageFormat::webp);
  // Both helpers take the bytes by value, so the shared encodings stay as they were for the other
  // rows.
  const auto with = [](Bytes bytes, size_t at, Bytes inserted) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return bytes;
  };
  const auto patched = [](Bytes bytes, size_t at, Bytes values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  // A 5 x 3 VP8L bitstream without its RIFF wrapping: libwebp takes it.
  const Bytes bareVp8l(webp.begin() + 20, webp.end());
  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat declared;
    std::optional<SourceHeader> header;
  };
  const PictureSize size{5, 3};
  // Each JPEG row with a header expects mayTurn, whether or not an orientation was written into
  // it. The stray bytes go in at 4 plus the first segment's length, which counts its own two
  // bytes: a length of 16 ends the segment at 20. The PNG cut at 20 keeps its width, at 16 to 19,
  // and loses its height. The patched widths are 0x4001 = 16385 and 0x4E20 = 20000.
  const Case cases[] = {
      {"JPEG", jpeg, ImageFormat::jpeg, SourceHeader{ImageFormat::jpeg, size, true}},
      {"PNG", png, ImageFormat::png, SourceHeader{ImageFormat::png, size, false}},
      {"GIF", gif, ImageFormat::gif, SourceHeader{ImageFormat::gif, size, false}},
      {"WebP", webp, ImageFormat::webp, SourceHeader{ImageFormat::webp, size, false}},
      {"PNG named .jpg", png, ImageFormat::jpeg, SourceHeader{ImageFormat::png, size, false}},
      {"WebP named .png", webp, ImageFormat::png, SourceHeader{ImageFormat::webp, size, false}},
      {"bare VP8L named .webp", bareVp8l, ImageFormat::webp,
       SourceHeader{ImageFormat::webp, size, false}},
      {"bare VP8L named .png", bareVp8l, ImageFormat::png, std::nullopt},
      {"JPEG turned by EXIF", testing_images::withOrientation(jpeg, 6, true), ImageFormat::jpeg,
       SourceHeader{ImageFormat::jpeg, size, true}},
      {"JPEG: stray bytes between segments",
       with(jpeg, 4 + size_t(jpeg[4] << 8 | jpeg[5]), {1, 2, 3}), ImageFormat::jpeg,
       SourceHeader{ImageFormat::jpeg, size, true}},
      {"GIF without a screen width: its image's extent", patched(gif, 6, {0, 0}),
       ImageFormat::gif, SourceHeader{ImageFormat::gif, size, false}},
      {"JPEG cut before its frame", Bytes(jpeg.begin(), jpeg.begin() + 20), ImageFormat::jpeg,
       std::nullopt},
      {"PNG cut in its header", Bytes(png.begin(), png.begin() + 20), ImageFormat::png,
       std::nullopt},
      {"PNG wider than the decoders take", patched(png, 16, {0, 0, 0x40, 1}), ImageFormat::png,
       std::nullopt},
      {"GIF wider than the decoders take", patched(gif, 6, {0x20, 0x4E}), ImageFormat::gif,
       std::nullopt},
      {"WebP named .webp, no picture", Bytes{'R', 'I', 'F', 'F'}, ImageFormat::webp,
       std::nullopt},
      {"no signature", Bytes(20, 'x'), ImageFormat::png, std::nullopt},
      {"JPEG without the usual third byte, named .jpg", patched(jpeg, 2, {0}), ImageFormat::jpeg,
       SourceHeader{ImageFormat::jpeg, size, true}},
      {"GIF of another version, named .gif", patched(gif, 3, {'9', '0'}), ImageFormat::gif,
       SourceHeader{ImageFormat::gif, size, false}},
  };
  for (const Case& c : cases) {
    const std::optional<SourceHeader> header = readSourceHeader(c.bytes, c.declared);
    // Stops the test on a mismatch, so past this line both headers are present or both are
    // missing, and the dereferences below have a value.
    ASSERT_EQ(header.has_value(), c.header.has_value()) << c.name;
    if (!header) continue;
    EXPECT_EQ(header->format, c.header->format) << c.name;
    EXPECT_EQ(header->size, c.header->size) << c.name;
    EXPECT_EQ(header->mayTurn, c.header->mayTurn) << c.name;
  }
}

// The 5 x 5 case shows that the sides are matched as a pair: one equal side is not enough, even
// for a picture that may turn.
TEST(PictureHeaderTest, ATurnableSourceFitsItsSizeOrItsTranspose) {
  const SourceHeader jpeg{ImageFormat::jpeg, {5, 3}, true};
  const SourceHeader png{ImageFormat::png, {5, 3}, false};
  EXPECT_TRUE(jpeg.fits({5, 3}));
  EXPECT_TRUE(jpeg.fits({3, 5}));
  EXPECT_FALSE(jpeg.fits({5, 5}));
  EXPECT_TRUE(png.fits({5, 3}));
  EXPECT_FALSE(png.fits({3, 5}));
}

}  // namespace
}  // namespace tovrin
