#include <webp/encode.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/test_images.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;

class JpegPlanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  Bytes jpeg(std::vector<std::string> args, const std::string& name) {
    const fs::path out = dir_ / (name + ".jpg");
    EXPECT_TRUE(imageMagick(std::move(args), out));
    return readFileBytes(out);
  }

  fs::path dir_;
};

// YCbCr with half-resolution chroma and greyscale, shown as stored, give
// their planes; everything else is left to the RGB decoder.
TEST_F(JpegPlanesTest, OnlyUprightYcbcrAndGreyGiveTheirPlanes) {
  const std::vector<std::string> picture = {"-size", "37x21", "gradient:red-blue", "-quality",
                                            "90"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = picture;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const struct {
    std::string name;
    std::vector<std::string> args;
    int orientation;  // of an EXIF segment added; 0 for none
    bool planes;
  } cases[] = {
      {"4:2:0", with({"-sampling-factor", "2x2"}), 0, true},
      {"4:2:0 progressive", with({"-sampling-factor", "2x2", "-interlace", "JPEG"}), 0, true},
      {"4:2:0 upright EXIF", with({"-sampling-factor", "2x2"}), 1, true},
      {"4:2:0 mirrored", with({"-sampling-factor", "2x2"}), 2, false},
      {"4:2:0 turned", with({"-sampling-factor", "2x2"}), 6, false},
      {"4:4:4", with({"-sampling-factor", "1x1"}), 0, false},
      {"4:2:2", with({"-sampling-factor", "2x1"}), 0, true},
      {"4:4:0", with({"-sampling-factor", "1x2"}), 0, false},
      {"4:1:1", with({"-sampling-factor", "4x1"}), 0, false},
      {"grey", with({"-colorspace", "Gray"}), 0, true},
      {"grey turned", with({"-colorspace", "Gray"}), 8, false},
      {"CMYK", with({"-colorspace", "CMYK"}), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = jpeg(c.args, "case");
    if (c.orientation != 0) data = withOrientation(data, c.orientation, true);
    const std::optional<Yuv420Image> image = decodeJpegToYuv420(data);
    ASSERT_EQ(image.has_value(), c.planes);
    if (!image) continue;
    EXPECT_EQ(image->width, 37);
    EXPECT_EQ(image->height, 21);
  }
}

// A flat colour comes out as libwebp's own conversion from RGB gives it,
// within the rounding of two conversions, in either sampling; odd sizes
// reach the last sample.
TEST_F(JpegPlanesTest, PlanesAreInTheEncodersRange) {
  const struct {
    std::string colour;
    int r, g, b;
  } colours[] = {{"black", 0, 0, 0},       {"white", 255, 255, 255}, {"#c86432", 200, 100, 50},
                 {"#1e78dc", 30, 120, 220}, {"#808080", 128, 128, 128}};
  const std::vector<std::string> samplings[] = {
      {"-type", "TrueColor", "-sampling-factor", "2x2"},
      {"-type", "TrueColor", "-sampling-factor", "2x1"},
  };
  for (const auto& c : colours) {
    for (const std::vector<std::string>& sampling : samplings) {
      SCOPED_TRACE(c.colour + " " + sampling.back());
      std::vector<std::string> args = {"-size", "35x19", "xc:" + c.colour, "-quality", "100"};
      args.insert(args.end(), sampling.begin(), sampling.end());
      const std::optional<Yuv420Image> image = decodeJpegToYuv420(jpeg(args, "flat"));
      ASSERT_TRUE(image.has_value());
      // libwebp's reference: the same colour imported as RGB.
      const std::uint8_t rgb[3] = {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)};
      WebPPicture reference;
      WebPPictureInit(&reference);
      reference.width = 1;
      reference.height = 1;
      ASSERT_TRUE(WebPPictureImportRGB(&reference, rgb, 3));
      const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
          ASSERT_TRUE(near(image->y[y * image->yStride + x], reference.y[0])) << x << "," << y;
      for (int y = 0; y < (image->height + 1) / 2; ++y) {
        for (int x = 0; x < (image->width + 1) / 2; ++x) {
          ASSERT_TRUE(near(image->u[y * image->uvStride + x], reference.u[0])) << x << "," << y;
          ASSERT_TRUE(near(image->v[y * image->uvStride + x], reference.v[0])) << x << "," << y;
        }
      }
      WebPPictureFree(&reference);
    }
  }
}

// A file cut short fails as the RGB decoder fails, never half decoded.
TEST_F(JpegPlanesTest, TruncatedFileHasNoFirstImage) {
  Bytes data = jpeg({"-size", "64x64", "plasma:fractal", "-sampling-factor", "2x2"}, "cut");
  data.resize(data.size() / 2);
  try {
    decodeJpegToYuv420(data);
    ADD_FAILURE() << "decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind, ErrorCase::noFirstImage);
  }
}

// One thread's buffers come back to it picture after picture.
TEST(WarmBufferTest, ThreadGetsItsBufferBack) {
  std::uint8_t* first = nullptr;
  {
    WarmBuffer buffer(1 << 20);
    first = buffer.data();
  }
  {
    WarmBuffer smaller(1 << 16);
    EXPECT_EQ(smaller.data(), first);
  }
  WarmBuffer again(1 << 20);
  EXPECT_EQ(again.data(), first);
  WarmBuffer whileHeld(1 << 10);  // the thread's one is taken: a new one
  EXPECT_NE(whileHeld.data(), first);
}

// A buffer bigger than a photograph's is let go rather than kept: the next
// one of that size is fresh memory, not the one marked before.
TEST(WarmBufferTest, HugeBufferIsNotKept) {
  constexpr size_t kHuge = size_t{65} << 20;
  {
    WarmBuffer buffer(kHuge);
    buffer.data()[0] = 0xa5;
    buffer.data()[kHuge - 1] = 0xa5;
  }
  WarmBuffer next(kHuge);
  EXPECT_FALSE(next.data()[0] == 0xa5 && next.data()[kHuge - 1] == 0xa5);
}

}  // namespace
}  // namespace tovrin
