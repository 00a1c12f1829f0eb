// Colour-managed conversions checked against ImageMagick: the profile a
// source carries travels with its pixels, or the pixels are brought into
// sRGB through it.
#include "imaging/color_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "imaging/test_images.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;

const fs::path kIccDir = "/usr/share/color/icc";
const fs::path kSrgb = kIccDir / "sRGB.icc";
const fs::path kAdobeRgb = kIccDir / "compatibleWithAdobeRGB1998.icc";
const fs::path kCmyk = kIccDir / "ghostscript/default_cmyk.icc";  // 187 KB: three APP2 segments

// Read colour-managed, a picture may differ from the original by this RMSE
// (0 to 1); the original's pixels read as sRGB differ by 0.08.
constexpr double kBound = 0.03;
// GIF's palette of 256 colours adds its own error (ImageMagick 7 draws a
// picture that lands at 0.031); still far below the unmanaged 0.08.
constexpr double kGifBound = 0.04;

class ColorProfileTest : public ::testing::Test {
 protected:
  // A saturated picture in sRGB, and the same picture in Adobe RGB (1998)
  // as a JPEG, PNG and WebP that embed the profile.
  static void SetUpTestSuite() {
    dir_ = makeTempDir();
    ASSERT_TRUE(imageMagick({"-size", "160x120", "-seed", "3", "plasma:fractal", "-blur", "0x4",
                             "-modulate", "100,300"},
                            dir_ / "original.png"));
    ASSERT_TRUE(imageMagick({(dir_ / "original.png").string(), "-profile", kSrgb.string(),
                             "-profile", kAdobeRgb.string(), "-quality", "95"},
                            dir_ / "adobe.jpg"));
    ASSERT_TRUE(imageMagick({(dir_ / "adobe.jpg").string()}, dir_ / "adobe.png"));
    ASSERT_EQ(runTool({kCwebp, "-quiet", "-q", "95", "-metadata", "icc",
                       (dir_ / "adobe.png").string(), "-o", (dir_ / "adobe.webp").string()})
                  .exitStatus,
              0);
    ASSERT_TRUE(imageMagick({(dir_ / "original.png").string(), "-profile", kSrgb.string(),
                             "-profile", kCmyk.string(), "-quality", "95"},
                            dir_ / "cmyk.jpg"));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static Bytes profileOf(const fs::path& file) {
    const std::string out = runTool({kConvert, file.string(), "icc:-"}).out;
    return Bytes(out.begin(), out.end());
  }

  // ImageMagick's RMSE between two pictures, 0 to 1.
  static double rmse(const fs::path& a, const fs::path& b) {
    const ToolResult r = runTool({kConvert, a.string(), b.string(), "-metric", "RMSE", "-compare",
                                  "-format", "%[distortion]", "info:"});
    return r.exitStatus == 0 ? std::stod(r.out) : 1.0;
  }

  // The file read through its profile into sRGB. `blackPoint`: with black
  // point compensation, which lcms2's perceptual intent applies to CMYK.
  static fs::path inSrgb(const fs::path& file, bool blackPoint = false) {
    const fs::path out = file.string() + "-srgb.png";
    std::vector<std::string> args = {file.string(), "-profile", kSrgb.string()};
    if (blackPoint) args.insert(args.begin() + 1, "-black-point-compensation");
    EXPECT_TRUE(imageMagick(args, out));
    return out;
  }

  fs::path convert(const Bytes& source, ImgFormat input, ImgFormat target,
                   const std::string& name) {
    const fs::path out = dir_ / (name + "." + extOf(target));
    writeFileBytes(out, converter_.convertWithStripMetadata(source, input, target));
    return out;
  }

  static inline fs::path dir_;
  ImgDataFormatConverter converter_{0.95f, 95.0f, true, 1};
};

TEST_F(ColorProfileTest, AdobeRgbProfileTravelsWithThePixels) {
  const Bytes adobe = readFileBytes(kAdobeRgb);
  for (ImgFormat input : {ImgFormat::jpeg, ImgFormat::png, ImgFormat::webp}) {
    const Bytes source = readFileBytes(dir_ / (std::string("adobe.") + extOf(input)));
    for (ImgFormat target : {ImgFormat::webp, ImgFormat::png, ImgFormat::jpeg}) {
      SCOPED_TRACE(std::string(extOf(input)) + " to " + extOf(target));
      const fs::path out = convert(source, input, target, std::string("kept-") + extOf(input));
      EXPECT_EQ(profileOf(out), adobe);
      EXPECT_LE(rmse(dir_ / "original.png", inSrgb(out)), kBound);
    }
  }
}

TEST_F(ColorProfileTest, GifGetsSrgbPixels) {
  for (ImgFormat input : {ImgFormat::jpeg, ImgFormat::png, ImgFormat::webp}) {
    SCOPED_TRACE(extOf(input));
    const Bytes source = readFileBytes(dir_ / (std::string("adobe.") + extOf(input)));
    const fs::path out = convert(source, input, ImgFormat::gif, std::string("gif-") + extOf(input));
    EXPECT_TRUE(profileOf(out).empty());
    EXPECT_LE(rmse(dir_ / "original.png", out), kGifBound);
  }
}

TEST_F(ColorProfileTest, CmykJpegIsReadThroughItsProfile) {
  const fs::path reference = inSrgb(dir_ / "cmyk.jpg", true);
  for (ImgFormat target : {ImgFormat::png, ImgFormat::webp, ImgFormat::jpeg}) {
    SCOPED_TRACE(extOf(target));
    const fs::path out =
        convert(readFileBytes(dir_ / "cmyk.jpg"), ImgFormat::jpeg, target, "from-cmyk");
    EXPECT_TRUE(profileOf(out).empty());  // sRGB
    EXPECT_LE(rmse(reference, out), kBound);
  }
}

// The ICC header's "acsp" signature spoiled, or one of the segments of a
// JPEG's profile missing: the picture converts, without a profile.
TEST_F(ColorProfileTest, ProfileThatCannotBeOpenedIsDropped) {
  const Bytes jpeg = readFileBytes(dir_ / "adobe.jpg");
  const std::string marker = "ICC_PROFILE";
  const auto at = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
  ASSERT_NE(at, jpeg.end());
  const size_t profileStart = static_cast<size_t>(at - jpeg.begin()) + 14;
  Bytes badSignature = jpeg;
  badSignature[profileStart + 36] = 'x';
  Bytes missingSegment = jpeg;
  missingSegment[profileStart - 1] = 2;  // "one of two segments"
  Bytes cmykBadSignature = readFileBytes(dir_ / "cmyk.jpg");
  const auto cmykAt =
      std::search(cmykBadSignature.begin(), cmykBadSignature.end(), marker.begin(), marker.end());
  ASSERT_NE(cmykAt, cmykBadSignature.end());
  cmykAt[14 + 36] = 'x';

  const std::pair<const char*, const Bytes*> sources[] = {
      {"bad signature", &badSignature},
      {"missing segment", &missingSegment},
      {"CMYK, bad signature", &cmykBadSignature}};
  for (const auto& [name, source] : sources) {
    for (ImgFormat target : {ImgFormat::webp, ImgFormat::png, ImgFormat::jpeg, ImgFormat::gif}) {
      SCOPED_TRACE(std::string(name) + " to " + extOf(target));
      const fs::path out = convert(*source, ImgFormat::jpeg, target, "dropped");
      EXPECT_TRUE(profileOf(out).empty());
      EXPECT_EQ(identify(out).substr(identify(out).find(' ')), " 160 120\n");
    }
  }
}

}  // namespace
}  // namespace tovrin
