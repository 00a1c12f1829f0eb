#include "imaging/picture_header.h"

#include <gtest/gtest.h>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

// A 5 x 3 picture encoded by this program's own encoder for `format`.
Bytes encoded(ImageFormat format) {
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
  const auto riff = [](std::string_view chunk, Bytes body) {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), {0, 0, 0, 0});
    out.insert(out.end(), body.begin(), body.end());
    out.resize(std::max<size_t>(out.size(), 30));
    return out;
  };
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

}  // namespace
}  // namespace tovrin
