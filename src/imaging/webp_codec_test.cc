#include <webp/encode.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

// The encoder as one import of the whole picture would drive it.
Bytes encodeWholeImport(const RgbaImage& image, float quality) {
  WebPConfig config;
  WebPConfigPreset(&config, WEBP_PRESET_PICTURE, quality);
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = image.width;
  picture.height = image.height;
  WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.stride));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture));
  Bytes bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return bytes;
}

// A picture with gradients and, where `alpha` says so, see-through pixels.
RgbaImage pattern(int width, int height, const std::function<std::uint8_t(int, int)>& alpha) {
  RgbaImage image{width, height, static_cast<size_t>(width) * 4 + 8, {}};
  image.pixels.assign(image.stride * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 5 ^ x);
      p[2] = static_cast<std::uint8_t>((x * y) >> 3);
      p[3] = alpha(x, y);
    }
  }
  return image;
}

// Imported a band of rows at a time, the picture encodes to the same bytes
// as one imported whole: odd sizes, several bands, alpha in some bands only.
TEST(WebpCodecTest, BandedImportEncodesAsAWholeImport) {
  const struct {
    std::string name;
    int width, height;
    std::function<std::uint8_t(int, int)> alpha;
  } cases[] = {
      {"opaque", 257, 301, [](int, int) { return std::uint8_t{255}; }},
      {"alpha in one band", 131, 200, [](int x, int y) { return std::uint8_t(y >= 70 && y < 90 ? x : 255); }},
      {"alpha on an odd row", 33, 129, [](int, int y) { return std::uint8_t(y == 127 ? 0 : 255); }},
      {"clear", 64, 65, [](int, int) { return std::uint8_t{0}; }},
      {"one row", 500, 1, [](int x, int) { return std::uint8_t(x); }},
  };
  const WebpCodec codec(80.0f);
  for (const auto& c : cases) {
    RgbaImage image = pattern(c.width, c.height, c.alpha);
    Bytes expected = encodeWholeImport(image, 80.0f);
    EXPECT_EQ(codec.encode(std::move(image)), expected) << c.name;
  }
  // Known to be opaque, as a JPEG is: imported as RGBX, to the same bytes.
  RgbaImage image = pattern(257, 301, [](int, int) { return std::uint8_t{255}; });
  image.opaque = true;
  Bytes expected = encodeWholeImport(image, 80.0f);
  EXPECT_EQ(codec.encode(std::move(image)), expected) << "known opaque";
}

// libwebp's threads, asked for when cores are spare, change nothing in the
// bytes: from RGBA and from YUV planes.
TEST(WebpCodecTest, SpareCoresGiveTheSameBytes) {
  const WebpCodec codec(80.0f);
  const auto opaque = [](int, int) { return std::uint8_t{255}; };
  EXPECT_EQ(codec.encode(pattern(1031, 777, opaque), true),
            codec.encode(pattern(1031, 777, opaque), false));

  Yuv420Image planes{1031, 777, 1040, 520, WarmBuffer(1040 * 784 + 2 * 520 * 392)};
  planes.y = planes.buffer.data();
  planes.u = planes.y + 1040 * 784;
  planes.v = planes.u + 520 * 392;
  for (int y = 0; y < 784; ++y)
    for (int x = 0; x < 1040; ++x) planes.y[y * 1040 + x] = std::uint8_t(16 + (x * y / 7) % 219);
  for (int y = 0; y < 392; ++y) {
    for (int x = 0; x < 520; ++x) {
      planes.u[y * 520 + x] = std::uint8_t(16 + (x + y) % 224);
      planes.v[y * 520 + x] = std::uint8_t(240 - (x ^ y) % 224);
    }
  }
  EXPECT_EQ(codec.encode(planes, true), codec.encode(planes, false));
}

}  // namespace
}  // namespace tovrin
