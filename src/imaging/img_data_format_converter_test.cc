/*
 * Runs real conversions and judges them mostly with outside programs: ImageMagick, cwebp and dwebp
 * make the sources, decode the results and measure them, so a mistake shared by the project's own
 * decoder and encoder does not cancel out. The fixture gives each test a fresh directory, through
 * which files pass between the converter and those programs. The first tests cover formats,
 * pixels, transparency, labels, quality and metadata. The later ones patch size fields, cut files
 * short or repeat scans, and check which error the converter throws. The last test feeds the
 * repacking function hand-made images directly.
 */
#include "imaging/img_data_format_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/test_images.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using ImgFormat = ImgDataFormatConverter::ImgFormat;

// The names as ImageMagick's identify prints them. The switch has no default, so a compiler that
// checks enum switches can point at a format added later.
const char* magickNameOf(ImgFormat f) {
  switch (f) {
    case ImgFormat::webp:
      return "WEBP";
    case ImgFormat::jpeg:
      return "JPEG";
    case ImgFormat::png:
      return "PNG";
    case ImgFormat::gif:
      return "GIF";
  }
  return "";
}

constexpr ImgFormat kAllFormats[] = {ImgFormat::webp, ImgFormat::jpeg, ImgFormat::png,
                                     ImgFormat::gif};

// Largest difference of any channel between two RGBA buffers of equal size.
int maxChannelDiff(const Bytes& a, const Bytes& b) {
  // Two bytes differ by at most 255, so 256 exceeds each tolerance used here and a size mismatch
  // fails the comparison.
  if (a.size() != b.size()) return 256;
  int diff = 0;
  // The bytes are promoted to int before the subtraction, so 10 and 14 give -4 and then 4, with no
  // unsigned wrap-around.
  for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::abs(a[i] - b[i]));
  return diff;
}

// True when every pixel is within `tolerance` of `rgba` in every channel.
bool allPixelsNear(const Bytes& pixels, std::array<int, 4> rgba, int tolerance) {
  // Without this, a picture that could not be read would have no pixels to compare and would pass.
  if (pixels.empty() || pixels.size() % 4 != 0) return false;
  // i % 4 picks the channel: byte 6 is the blue of the second pixel and is compared with rgba[2].
  for (size_t i = 0; i < pixels.size(); ++i)
    if (std::abs(pixels[i] - rgba[i % 4]) > tolerance) return false;
  return true;
}

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path
    // without a directory.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A 40x30 gradient in `format`, made by ImageMagick (WebP by cwebp).
  Bytes gradient(ImgFormat format) {
    const fs::path png = dir_ / "gradient.png";
    // Made once per test and then reused, so the sources of all formats in a test come from the
    // same pixels.
    if (!fs::exists(png)) EXPECT_TRUE(imageMagick({"-size", "40x30", "gradient:red-blue"}, png));
    return sourceFrom(png, format);
  }

  // `png` re-encoded as `format` by the independent tools.
  Bytes sourceFrom(const fs::path& png, ImgFormat format) {
    // The "-src" in the name keeps the product apart from the PNG it is made from.
    const fs::path out = dir_ / (png.stem().string() + "-src." + extOf(format));
    // A PNG is already the wanted source and is returned unchanged, without writing `out`.
    if (format == ImgFormat::png) return readFileBytes(png);
    // -exact makes cwebp keep the colours beneath transparent pixels, which it may otherwise
    // alter.
    if (format == ImgFormat::webp)
      EXPECT_EQ(runTool({kCwebp, "-quiet", "-q", "90", "-exact", png.string(), "-o", out.string()})
                    .exitStatus,
                0);
    else
      EXPECT_TRUE(imageMagick({png.string()}, out));
    return readFileBytes(out);
  }

  // Writes the bytes to a file so that the outside tools can read them. Saving under the same name
  // again replaces the earlier file.
  fs::path save(const Bytes& bytes, const std::string& name) {
    const fs::path path = dir_ / name;
    writeFileBytes(path, bytes);
    return path;
  }

  fs::path dir_;
};

TEST_F(ConverterTest, EveryPairOfFormatsConverts) {
  // Normalisation off is tested too, because the encoders then receive the decoder's image without
  // the repacking step.
  for (const bool normalize : {true, false}) {
    const ImgDataFormatConverter converter(0.7f, 80.0f, normalize);
    for (const ImgFormat input : kAllFormats) {
      const Bytes source = gradient(input);
      ASSERT_FALSE(source.empty());
      for (const ImgFormat target : kAllFormats) {
        SCOPED_TRACE(std::string(extOf(input)) + " -> " + extOf(target) +
                     (normalize ? " normalized" : ""));
        // source is an lvalue, so this takes the span overload, which leaves the bytes intact for
        // the next target. Tests that pass a temporary from readFileBytes take the overload that
        // frees its input.
        const fs::path out = save(converter.convertWithStripMetadata(source, input, target),
                                  std::string("out-") + extOf(input) + "." + extOf(target));
        // identify prints one line per frame, so equality also shows that the output holds a
        // single image of the right size.
        EXPECT_EQ(identify(out), std::string(magickNameOf(target)) + " 40 30\n");
        // Reading the header is not enough for WebP: dwebp must decode the whole picture without
        // an error.
        if (target == ImgFormat::webp)
          EXPECT_EQ(
              runTool({kDwebp, "-quiet", out.string(), "-o", (dir_ / "d.png").string()}).exitStatus,
              0);
      }
    }
  }
}

// Lossless inputs come out pixel for pixel as ImageMagick decodes them, and
// JPEG within the rounding of the inverse DCT.
TEST_F(ConverterTest, DecodesPixelsAsImageMagickDoes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // ImageMagick arguments making the source
    ImgFormat format;
    // Largest difference allowed in any channel; 0 asks for identical pixels.
    int tolerance;
  };
  // The sides are odd so that rows, blocks and interlace passes end part-way: at 1 bit per pixel a
  // row of 33 fills four bytes and one bit of a fifth. The 16-bit PNG is allowed a difference of
  // 1, since reducing it to 8 bits can round either way.
  const std::vector<Case> cases = {
      {"rgb.png", {"-depth", "8", "-size", "33x17", "gradient:red-blue"}, ImgFormat::png, 0},
      {"rgba.png",
       {"-depth", "8", "-size", "33x17", "gradient:#ff000080-#0000ffff"},
       ImgFormat::png,
       0},
      {"gray.png",
       {"-depth", "8", "-size", "33x17", "gradient:", "-colorspace", "Gray"},
       ImgFormat::png,
       0},
      {"gray1.png", {"-size", "33x17", "pattern:checkerboard", "-monochrome"}, ImgFormat::png, 0},
      {"deep.png", {"-size", "33x17", "gradient:red-blue", "-depth", "16"}, ImgFormat::png, 1},
      {"interlaced.png",
       {"-depth", "8", "-size", "33x17", "gradient:red-blue", "-interlace", "PNG"},
       ImgFormat::png,
       0},
      {"palette.png",
       {"-depth", "8", "-size", "33x17", "gradient:red-blue", "-colors", "7"},
       ImgFormat::png,
       0},
      {"interlaced.gif",
       {"-size", "33x17", "gradient:red-blue", "-interlace", "GIF"},
       ImgFormat::gif,
       0},
      {"photo.jpg", {"-size", "33x17", "gradient:red-blue", "-quality", "90"}, ImgFormat::jpeg, 2},
      {"gray.jpg", {"-size", "33x17", "gradient:", "-colorspace", "Gray"}, ImgFormat::jpeg, 2},
      {"progressive.jpg",
       {"-size", "33x17", "gradient:red-blue", "-interlace", "JPEG"},
       ImgFormat::jpeg,
       2},
  };
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_ / c.name;
    ASSERT_TRUE(imageMagick(c.args, source));
    // PNG as the target adds no loss of its own, so any difference measured below comes from
    // decoding the source.
    const fs::path out =
        save(converter.convertWithStripMetadata(readFileBytes(source), c.format, ImgFormat::png),
             c.name + ".png");
    EXPECT_LE(maxChannelDiff(rgbaPixels(out), rgbaPixels(source)), c.tolerance);
  }
}

TEST_F(ConverterTest, CmykJpegBecomesRgb) {
  const fs::path source = dir_ / "cmyk.jpg";
  // One flat colour leaves no edges for JPEG to blur, so what remains to be tested is the colour
  // conversion.
  ASSERT_TRUE(imageMagick({"-size", "8x8", "xc:#e02010", "-colorspace", "CMYK"}, source));
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  const fs::path out = save(
      converter.convertWithStripMetadata(readFileBytes(source), ImgFormat::jpeg, ImgFormat::png),
      "cmyk.png");
  // The small tolerance covers the rounding of JPEG and of the way to CMYK and back; inverted inks
  // would land far outside it.
  EXPECT_TRUE(allPixelsNear(rgbaPixels(out), {0xe0, 0x20, 0x10, 255}, 4));
}

// Straight alpha all the way: the colour of a half-transparent pixel is not
// darkened or lost, with or without the RGBA redraw.
TEST_F(ConverterTest, SemiTransparentPixelKeepsColourThroughWebp) {
  const fs::path png = dir_ / "half.png";
  // The PNG32: prefix makes ImageMagick write RGBA.
  ASSERT_TRUE(imageMagick({"-size", "8x6", "xc:rgba(200,100,50,0.5)"}, png, "PNG32:"));
  // An alpha of 0.5 is 127.5 of 255, stored as 128. If the colour were multiplied by alpha, 200
  // would become about 100, far beyond the tolerance of 3.
  const std::array<int, 4> expected = {200, 100, 50, 128};
  for (const bool normalize : {true, false}) {
    SCOPED_TRACE(normalize ? "normalized" : "as decoded");
    const ImgDataFormatConverter converter(0.7f, 100.0f, normalize);
    const Bytes webp =
        converter.convertWithStripMetadata(readFileBytes(png), ImgFormat::png, ImgFormat::webp);
    // ImageMagick reads this file, so the encoding is tested apart from the project's own WebP
    // decoder.
    EXPECT_TRUE(allPixelsNear(rgbaPixels(save(webp, "half.webp")), expected, 3));
    // The way back adds the project's WebP decoder; comparing with the same expected values shows
    // that it does not change the colour either.
    const Bytes back = converter.convertWithStripMetadata(webp, ImgFormat::webp, ImgFormat::png);
    EXPECT_TRUE(allPixelsNear(rgbaPixels(save(back, "back.png")), expected, 3));
  }
}

TEST_F(ConverterTest, GifKeepsTransparencyBothWays) {
  const fs::path png = dir_ / "halfclear.png";
  // Rectangle corners are inclusive, so columns 0 to 3 are painted and columns 4 to 7 stay clear.
  ASSERT_TRUE(
      imageMagick({"-size", "8x6", "xc:none", "-fill", "#2060c0", "-draw", "rectangle 0,0 3,5"},
                  png, "PNG32:"));
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  const fs::path gif =
      save(converter.convertWithStripMetadata(readFileBytes(png), ImgFormat::png, ImgFormat::gif),
           "halfclear.gif");
  const fs::path back =
      save(converter.convertWithStripMetadata(readFileBytes(gif), ImgFormat::gif, ImgFormat::png),
           "back.png");
  // The first file tests the GIF encoder with ImageMagick as the reader; the second also passes
  // through the project's GIF decoder.
  for (const fs::path& file : {gif, back}) {
    SCOPED_TRACE(file.filename().string());
    const Bytes pixels = rgbaPixels(file);
    // Fatal, because the loops below index the buffer on the strength of this size.
    ASSERT_EQ(pixels.size(), 8u * 6 * 4);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Four bytes per pixel, eight pixels per row: pixel (5, 2) starts at byte (2 * 8 + 5) * 4
        // = 84.
        const std::uint8_t* p = &pixels[(y * 8 + x) * 4];
        // Equality is exact here, as a single colour next to transparency needs no approximation
        // by the palette. For the clear half only alpha is compared, since the colour beneath it
        // is not visible.
        if (x < 4)
          EXPECT_TRUE(p[0] == 0x20 && p[1] == 0x60 && p[2] == 0xc0 && p[3] == 255) << x << "," << y;
        else
          EXPECT_EQ(p[3], 0) << x << "," << y;
      }
    }
  }
}

TEST_F(ConverterTest, AnimatedGifGivesItsFirstFrame) {
  const fs::path anim = dir_ / "anim.gif";
  ASSERT_TRUE(imageMagick(
      {"-delay", "10", "-size", "16x12", "xc:red", "xc:blue", "xc:lime", "-loop", "0"}, anim));
  // Shows that the source really has three frames; with a still image the checks below would prove
  // nothing.
  ASSERT_EQ(identify(anim), "GIF 16 12\nGIF 16 12\nGIF 16 12\n");
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  for (const ImgFormat target : kAllFormats) {
    SCOPED_TRACE(extOf(target));
    const fs::path out =
        save(converter.convertWithStripMetadata(readFileBytes(anim), ImgFormat::gif, target),
             std::string("first.") + extOf(target));
    EXPECT_EQ(identify(out), std::string(magickNameOf(target)) + " 16 12\n");
    // The first frame is the only red one, so a later frame or a blend of frames would fail. The
    // tolerance is for the lossy targets.
    EXPECT_TRUE(allPixelsNear(rgbaPixels(out), {255, 0, 0, 255}, 3));
  }
}

// Image hosts serve one format under another's extension: the JPEG, PNG and
// GIF path goes by the bytes, WebP ones included, and converts exactly as
// under the right extension.
TEST_F(ConverterTest, MislabelledBytesConvertByTheirSignature) {
  // Each pair is the actual format, then the label. webp does not occur as a label, because under
  // it the bytes go to libwebp without a look at their signature.
  const std::vector<std::pair<ImgFormat, ImgFormat>> cases = {
      {ImgFormat::png, ImgFormat::jpeg}, {ImgFormat::gif, ImgFormat::jpeg},
      {ImgFormat::webp, ImgFormat::jpeg}, {ImgFormat::jpeg, ImgFormat::png},
      {ImgFormat::webp, ImgFormat::png}, {ImgFormat::jpeg, ImgFormat::gif},
      {ImgFormat::png, ImgFormat::gif},
  };
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  for (const auto& [actual, labelled] : cases) {
    SCOPED_TRACE(std::string(extOf(actual)) + " given as " + extOf(labelled));
    const Bytes source = gradient(actual);
    for (const ImgFormat target : {ImgFormat::png, ImgFormat::webp}) {
      // The outputs are compared byte for byte, so the label may not influence the encoding
      // either.
      EXPECT_EQ(converter.convertWithStripMetadata(source, labelled, target),
                converter.convertWithStripMetadata(source, actual, target));
    }
  }
}

// --- JPEG to WebP against cwebp ------------------------------------------

// PSNR in dB of `image` against `reference`, as ImageMagick measures it.
double psnr(const fs::path& reference, const fs::path& image) {
  // ImageMagick prints only the measured number. If it prints none, strtod gives 0, which the
  // check for more than 20 dB in the caller then catches.
  const ToolResult r = runTool({kConvert, reference.string(), image.string(), "-metric", "PSNR",
                                "-compare", "-format", "%[distortion]", "info:"});
  return std::strtod(r.out.c_str(), nullptr);
}

// A JPEG goes to WebP as its own planes (4:2:0, 4:2:2, greyscale) or
// through RGB (4:4:4); either way the result is as close to the source as
// cwebp's at the same quality (mean PSNR within 0.1 dB) and no more than 2%
// larger. The encoder's choices swing a single picture by a few tenths of
// a dB and per cent either way, for cwebp too, so each sampling is judged
// on three photographs: fractal landscapes with grain, odd sides.
TEST_F(ConverterTest, JpegToWebpKeepsCwebpsQualityAndSize) {
  // A factor of 2x2 halves the chroma in both directions, 2x1 only across, and 1x1 keeps it at
  // full size.
  const struct {
    std::string name;
    std::vector<std::string> args;
  } cases[] = {
      {"4:2:0", {"-sampling-factor", "2x2"}},
      {"4:2:2", {"-sampling-factor", "2x1"}},
      {"4:4:4", {"-sampling-factor", "1x1"}},
      {"grey", {"-colorspace", "Gray"}},
  };
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double ourPsnr = 0, theirPsnr = 0;
    std::uintmax_t ourSize = 0, theirSize = 0;
    for (const char* seed : {"1", "2", "3"}) {
      const fs::path photo = dir_ / "photo.png";
      // A small fractal is enlarged to exactly 723x483, the "!" overriding its proportions, and a
      // noisy copy is blended in at 10 percent. The fixed seeds are there to repeat the same
      // pictures on each run.
      ASSERT_TRUE(imageMagick({"-size", "181x121", "-seed", seed, "plasma:fractal", "-resize",
                               "723x483!", "(", "+clone", "-seed", "9", "+noise", "Gaussian", ")",
                               "-compose", "blend", "-define", "compose:args=10", "-composite"},
                              photo));
      const fs::path source = dir_ / "photo.jpg";
      std::vector<std::string> args = {photo.string(), "-quality", "90"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      ASSERT_TRUE(imageMagick(args, source));
      const fs::path theirs = dir_ / "theirs.webp";
      // cwebp reads the JPEG itself, with the quality of 80 that the converter was given, so both
      // start from the same file.
      ASSERT_EQ(runTool({kCwebp, "-quiet", "-preset", "picture", "-q", "80", source.string(),
                         "-o", theirs.string()})
                    .exitStatus,
                0);
      const fs::path ours = save(converter.convertWithStripMetadata(readFileBytes(source),
                                                                    ImgFormat::jpeg,
                                                                    ImgFormat::webp),
                                 "ours.webp");
      // The reference is the JPEG and not the photograph, because the JPEG is what both encoders
      // were given. Dividing by 3 gives the mean over the seeds; the sizes are simply summed,
      // which leaves their ratio the same.
      ourPsnr += psnr(source, ours) / 3;
      theirPsnr += psnr(source, theirs) / 3;
      ourSize += fs::file_size(ours);
      theirSize += fs::file_size(theirs);
    }
    EXPECT_GT(theirPsnr, 20.0);  // measured at all
    EXPECT_GE(ourPsnr, theirPsnr - 0.1) << ourPsnr << " dB, cwebp " << theirPsnr << " dB";
    EXPECT_LE(ourSize, theirSize * 1.02) << ourSize << " bytes, cwebp " << theirSize;
  }
}

// --- EXIF orientation ------------------------------------------------------

// A JPEG with orientation 2 to 8 converts to the upright picture: to PNG as
// ImageMagick's -auto-orient shows it, and to WebP as the upright pixels
// encode (byte for byte).
TEST_F(ConverterTest, ExifOrientationGivesTheUprightPicture) {
  const fs::path stored = dir_ / "stored.jpg";
  // A red mark of 10x6 pixels at the top left and a blue one of 8x6 at the bottom right tell the
  // eight orientations apart, and the unequal sides reveal a missing swap of width and height.
  // Full chroma keeps the edges of the marks comparable after a turn and sends the picture to WebP
  // through RGB even when it needs no turn.
  ASSERT_TRUE(imageMagick({"-size", "24x16", "xc:white", "-fill", "red", "-draw",
                           "rectangle 0,0 9,5", "-fill", "blue", "-draw", "rectangle 16,10 23,15",
                           "-sampling-factor", "1x1", "-quality", "95"},
                          stored));
  const Bytes plain = readFileBytes(stored);
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  // The quality must equal the converter's, or the byte comparison below could not hold.
  const WebpCodec webp(80.0f);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    // TIFF data inside EXIF may use either byte order, marked "II" or "MM", and both have to be
    // understood.
    for (const bool littleEndian : {true, false}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) +
                   (littleEndian ? " II" : " MM"));
      const fs::path source = save(withOrientation(plain, orientation, littleEndian), "o.jpg");
      const fs::path upright = dir_ / "upright.png";
      ASSERT_TRUE(imageMagick({source.string(), "-auto-orient"}, upright));
      const Bytes png = converter.convertWithStripMetadata(readFileBytes(source), ImgFormat::jpeg,
                                                           ImgFormat::png);
      const fs::path out = save(png, "o.png");
      // Compares the sizes first: orientations 5 to 8 exchange width and height, so 24x16 becomes
      // 16x24.
      EXPECT_EQ(identify(out), identify(upright));
      EXPECT_LE(maxChannelDiff(rgbaPixels(out), rgbaPixels(upright)), 2);

      // The PNG holds the upright pixels without loss, so encoding them directly must give the
      // same bytes as the converter's own way from the JPEG.
      EXPECT_EQ(converter.convertWithStripMetadata(readFileBytes(source), ImgFormat::jpeg,
                                                   ImgFormat::webp),
                webp.encode(decodePng(png)));
    }
  }
}

// Malformed EXIF never fails a conversion: the picture stays as stored.
TEST_F(ConverterTest, MalformedExifIsIgnored) {
  const Bytes plain = gradient(ImgFormat::jpeg);
  // Orientation 6 asks for a quarter turn, so applying it by mistake cannot go unnoticed.
  const Bytes good = withOrientation(plain, 6, true);
  // Works on a copy, so each case differs from `good` in one byte. The block is little-endian, low
  // byte first, so one byte is enough to change a value: at 14 the 42 becomes 43, at 16 the IFD
  // offset 8 becomes 240, and at 24 the type SHORT (3) becomes LONG (4).
  const auto patched = [&](size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Offsets into `good`: 4 segment length, 12 "II", 16 IFD offset, 20 entry
  // count, 22 tag, 24 type, 26 count, 30 value.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"orientation 0", patched(30, 0)},
      {"orientation 9", patched(30, 9)},
      {"byte order XX", patched(12, 'X')},
      {"not 42", patched(14, 43)},
      {"IFD past the end", patched(16, 0xf0)},
      {"IFD inside the header", patched(16, 4)},
      {"no entries", patched(20, 0)},
      {"type LONG", patched(24, 4)},
      {"two values", patched(26, 2)},
      {"not the tag", patched(22, 0x13)},
      {"segment cut short", patched(5, 14)},
  };
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  // The same picture without any EXIF; each broken block must lead to exactly these bytes.
  const Bytes asStored = converter.convertWithStripMetadata(plain, ImgFormat::jpeg, ImgFormat::png);
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(converter.convertWithStripMetadata(data, ImgFormat::jpeg, ImgFormat::png), asStored);
  }
  // Guards the test itself: the intact block does turn the picture. If EXIF were ignored
  // altogether, the loop above would still pass.
  EXPECT_NE(converter.convertWithStripMetadata(good, ImgFormat::jpeg, ImgFormat::png), asStored);
}

// True when the JPEG stream has a marker segment of this type before its scan.
bool hasMarker(const Bytes& jpeg, std::uint8_t marker) {
  // The first two bytes are the start-of-image marker, which has no length field.
  size_t i = 2;
  // Four bytes must be left, because the marker and its length are read together; anything that
  // does not start with 0xff ends the walk.
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xff) {
    if (jpeg[i + 1] == marker) return true;
    if (jpeg[i + 1] == 0xda) return false;  // start of scan
    // The length counts its own two bytes but not the marker. A segment at 2 with length 16 is
    // followed by the next one at 2 + 2 + 16 = 20.
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  return false;
}

TEST_F(ConverterTest, JpegToJpegDropsMetadata) {
  const fs::path commented = dir_ / "commented.jpg";
  ASSERT_TRUE(imageMagick(
      {"-size", "32x24", "gradient:green-white", "-set", "comment", "tovrin-comment"}, commented));
  Bytes source = readFileBytes(commented);
  // The source must really contain the comment, or its absence from the output would prove
  // nothing.
  ASSERT_TRUE(hasMarker(source, 0xfe));
  // An EXIF segment right after SOI: "Exif\0\0" and an empty big-endian TIFF.
  const std::string exifBody = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\0", 16);
  // The segment length includes its own two bytes, so 16 bytes of body give 18.
  Bytes app1 = {0xff, 0xe1, 0, static_cast<std::uint8_t>(exifBody.size() + 2)};
  app1.insert(app1.end(), exifBody.begin(), exifBody.end());
  source.insert(source.begin() + 2, app1.begin(), app1.end());
  ASSERT_TRUE(hasMarker(source, 0xe1));
  // Checks that the file is still a readable JPEG after the insertion by hand.
  ASSERT_EQ(identify(save(source, "with-exif.jpg")), "JPEG 32 24\n");

  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  const Bytes out = converter.convertWithStripMetadata(source, ImgFormat::jpeg, ImgFormat::jpeg);
  EXPECT_FALSE(hasMarker(out, 0xe1));
  EXPECT_FALSE(hasMarker(out, 0xfe));
  // Searches the whole output for the four letters "Exif", so a copy outside the marker segments
  // would be found as well.
  EXPECT_EQ(std::search(out.begin(), out.end(), exifBody.begin(), exifBody.begin() + 4), out.end());
  EXPECT_EQ(identify(save(out, "stripped.jpg")), "JPEG 32 24\n");
}

TEST_F(ConverterTest, JpegQualityIsMappedToLibjpegScale) {
  const Bytes source = gradient(ImgFormat::png);
  // The expected number is the quality times 100, rounded and held between 1 and 100: 0.556 gives
  // 55.6 and then 56, 1.5 gives 100, and -1 gives 1.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.7f, "70"}, {1.0f, "100"}, {0.05f, "5"}, {0.556f, "56"}, {1.5f, "100"}, {-1.0f, "1"}};
  for (const auto& [quality, expected] : cases) {
    SCOPED_TRACE(quality);
    const ImgDataFormatConverter converter(quality, 80.0f, true);
    const fs::path out =
        save(converter.convertWithStripMetadata(source, ImgFormat::png, ImgFormat::jpeg), "q.jpg");
    // ImageMagick estimates the quality from the quantisation tables in the file, so the value is
    // read from the output and not from the converter.
    EXPECT_EQ(runTool({kIdentify, "-format", "%Q", out.string()}).out, expected);
  }
}

TEST_F(ConverterTest, InvalidWebpQualityFailsValidation) {
  // Stands outside the try block: the constructor accepts the value of 150, and the error is
  // expected only from the conversion.
  const ImgDataFormatConverter converter(0.7f, 150.0f, true);
  try {
    converter.convertWithStripMetadata(gradient(ImgFormat::png), ImgFormat::png, ImgFormat::webp);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind, ErrorCase::validateConfigFailure);
  }
}

// --- hostile input ---------------------------------------------------------

std::uint32_t crc32(const std::uint8_t* data, size_t size) {
  // The CRC that PNG chunks carry: it starts with all bits set, takes the lowest bit first and is
  // inverted at the end.
  std::uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
    // applied or left out without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBigEndian32(Bytes& b, size_t at, std::uint32_t v) {
  // Highest byte first: 20000 is 0x4e20 and is stored as 00 00 4e 20.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The IHDR of a PNG made to claim another size, its CRC fixed.
Bytes pngClaiming(Bytes png, std::uint32_t width, std::uint32_t height) {
  // After the 8-byte signature come a 4-byte length and the 4-byte type, so width is at 16 and
  // height at 20. The CRC at 29 covers the type and 13 data bytes, 17 from offset 12. With a stale
  // CRC the header would be refused before its size was looked at.
  putBigEndian32(png, 16, width);
  putBigEndian32(png, 20, height);
  putBigEndian32(png, 29, crc32(&png[12], 17));
  return png;
}

// The frame header of a baseline JPEG made to claim another size.
Bytes jpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  size_t i = 2;
  // Steps from segment to segment until it meets a baseline (0xc0) or progressive (0xc2) frame
  // header. The input must contain one, as the writes below rely on i pointing at it.
  while (i + 9 < jpeg.size() && !(jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)))
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  // Marker, length and one byte of precision take five bytes; then come the height and the width,
  // high byte first.
  jpeg[i + 5] = height >> 8, jpeg[i + 6] = height & 0xff;
  jpeg[i + 7] = width >> 8, jpeg[i + 8] = width & 0xff;
  return jpeg;
}

// The logical screen and the first frame of a GIF made to claim another size.
Bytes gifClaiming(Bytes gif, std::uint16_t width, std::uint16_t height) {
  // The screen size follows the six-byte signature, low byte first: 20000 is stored as 20 4e.
  gif[6] = width & 0xff, gif[7] = width >> 8, gif[8] = height & 0xff, gif[9] = height >> 8;
  return gif;
}

// A simple lossy WebP (RIFF, VP8 chunk) made to claim another size.
Bytes webpClaiming(Bytes webp, std::uint16_t width, std::uint16_t height) {
  // The RIFF header takes 12 bytes, the chunk header 8, and the frame tag with its start code 6,
  // which puts the width at 26. Each side has 14 bits, low byte first, and the mask clears the two
  // scaling bits above them: 10001 becomes 11 27.
  webp[26] = width & 0xff, webp[27] = (width >> 8) & 0x3f;
  webp[28] = height & 0xff, webp[29] = (height >> 8) & 0x3f;
  return webp;
}

// Which error a hostile input must give.
struct Expected {
  // Empty when any of libwebp's cases will do.
  std::optional<ErrorCase> myError;  // else one of libwebp's
};

void expectFailure(const ImgDataFormatConverter& converter, const Bytes& data, ImgFormat input,
                   Expected expected) {
  try {
    const Bytes out = converter.convertWithStripMetadata(data, input, ImgFormat::png);
    // Reached only if nothing was thrown. Only Error is caught, so an exception of another type
    // also fails the test.
    ADD_FAILURE() << "converted to " << out.size() << " bytes";
  } catch (const Error& e) {
    if (expected.myError) {
      EXPECT_EQ(e.kind, *expected.myError) << e.what();
    } else {
      // The prefix shows that the error belongs to libwebp's group, without fixing which of its
      // cases a given input leads to.
      EXPECT_TRUE(e.description().starts_with("WebpError.")) << e.what();
    }
  }
}

TEST_F(ConverterTest, HostileInputFailsCleanly) {
  const auto sourceFail = Expected{ErrorCase::notDecodable};
  const auto imageFail = Expected{ErrorCase::noFirstImage};
  const auto webpFail = Expected{std::nullopt};
  const Bytes garbage = toBytes("this is not an image, only some text that fills the bytes");
  const auto half = [](Bytes b) { return Bytes(b.begin(), b.begin() + b.size() / 2); };

  const fs::path opaque = dir_ / "opaque.png";
  // PNG24: writes no alpha channel, so that cwebp produces the plain lossy layout. The fixed seed
  // is there to give the same picture on each run.
  ASSERT_TRUE(imageMagick({"-seed", "7", "-size", "64x48", "plasma:fractal"}, opaque, "PNG24:"));
  const Bytes png = readFileBytes(opaque);
  const Bytes jpeg = sourceFrom(opaque, ImgFormat::jpeg);
  const Bytes gif = sourceFrom(opaque, ImgFormat::gif);
  const Bytes webp = sourceFrom(opaque, ImgFormat::webp);
  // webpClaiming writes at offsets that hold for this layout only, so another chunk type must stop
  // the test here.
  ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8 ");

  struct Case {
    std::string name;
    Bytes data;
    ImgFormat format;
    Expected expected;
  };
  // notDecodable stands for a header that cannot be read, noFirstImage for a picture that is too
  // large or cut short behind a good header. 20000 exceeds the side limit with few pixels;
  // 10001x10001 keeps both sides within 16384 but has 100,020,001 pixels. A width of 4294967295 is
  // not legal in PNG at all, so there the header itself fails.
  const std::vector<Case> cases = {
      {"empty png", {}, ImgFormat::png, sourceFail},
      {"empty jpeg", {}, ImgFormat::jpeg, sourceFail},
      {"empty gif", {}, ImgFormat::gif, sourceFail},
      {"empty webp", {}, ImgFormat::webp, webpFail},
      {"garbage png", garbage, ImgFormat::png, sourceFail},
      {"garbage jpeg", garbage, ImgFormat::jpeg, sourceFail},
      {"garbage gif", garbage, ImgFormat::gif, sourceFail},
      {"garbage webp", garbage, ImgFormat::webp, webpFail},
      {"jpeg given as webp", jpeg, ImgFormat::webp, webpFail},  // libwebp alone
      {"text given as jpeg", garbage, ImgFormat::jpeg, sourceFail},
      {"header only png", Bytes(png.begin(), png.begin() + 40), ImgFormat::png, sourceFail},
      {"truncated png", half(png), ImgFormat::png, imageFail},
      {"truncated jpeg", half(jpeg), ImgFormat::jpeg, imageFail},
      {"truncated gif", half(gif), ImgFormat::gif, imageFail},
      {"truncated webp", half(webp), ImgFormat::webp, webpFail},
      {"png 20000 wide", pngClaiming(png, 20000, 1), ImgFormat::png, imageFail},
      {"png 10001x10001", pngClaiming(png, 10001, 10001), ImgFormat::png, imageFail},
      {"png 4294967295 wide", pngClaiming(png, 0xffffffffu, 1), ImgFormat::png, sourceFail},
      {"jpeg 20000 wide", jpegClaiming(jpeg, 20000, 1), ImgFormat::jpeg, imageFail},
      {"jpeg 10001x10001", jpegClaiming(jpeg, 10001, 10001), ImgFormat::jpeg, imageFail},
      {"jpeg 0 high", jpegClaiming(jpeg, 64, 0), ImgFormat::jpeg, sourceFail},
      {"gif 20000 wide", gifClaiming(gif, 20000, 1), ImgFormat::gif, imageFail},
      {"gif 10001x10001", gifClaiming(gif, 10001, 10001), ImgFormat::gif, imageFail},
      {"webp 10001x10001", webpClaiming(webp, 10001, 10001), ImgFormat::webp, webpFail},
  };
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(converter, c.data, c.format, c.expected);
  }
}

// A GIF that ends before its first image, after a valid screen descriptor.
TEST_F(ConverterTest, GifWithoutImageHasNoFirstImage) {
  // The lengths are given because the strings contain zero bytes, at which a plain literal would
  // end. In 0x80 the high bit announces a global map, and the zero low bits give it 2 entries.
  const Bytes gif = toBytes(std::string("GIF89a") +
                            std::string("\4\0\3\0\x80\0\0", 7) +    // 4x3, global map of 2 colours
                            std::string("\0\0\0\xff\xff\xff", 6) +  // its colours
                            "\x3b");                                // trailer
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  // The decoder meets the trailer before any image descriptor, so the open succeeds and the search
  // for a frame fails.
  expectFailure(converter, gif, ImgFormat::gif,
                Expected{ErrorCase::noFirstImage});
}

// The last scan of a progressive JPEG repeated until the file has `scans`
// scans; libjpeg only warns about the bogus progression.
Bytes withRepeatedLastScan(const Bytes& jpeg, int scans) {
  // Start positions of the scans. In scan data a 0xff byte is followed by 0 or a restart marker,
  // so the pair ff da there can only begin another scan.
  std::vector<size_t> sos;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) sos.push_back(i);
  // Takes the last two bytes to be the end-of-image marker, which must stay behind the added
  // scans.
  const size_t eoi = jpeg.size() - 2;
  Bytes out(jpeg.begin(), jpeg.begin() + eoi);
  // With 10 scans in the source and 250 wanted, the last one, header and data, is appended 240
  // times. A source that already has enough scans is left as it is.
  for (int n = static_cast<int>(sos.size()); n < scans; ++n)
    out.insert(out.end(), jpeg.begin() + sos.back(), jpeg.begin() + eoi);
  out.insert(out.end(), jpeg.begin() + eoi, jpeg.end());
  return out;
}

TEST_F(ConverterTest, ProgressiveJpegWithTooManyScansIsRefused) {
  const fs::path source = dir_ / "progressive.jpg";
  ASSERT_TRUE(imageMagick({"-size", "16x16", "gradient:red-blue", "-interlace", "JPEG"}, source));
  const Bytes jpeg = readFileBytes(source);
  const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  // Shows that repeated scans as such are accepted, so the refusal below is due to their number.
  // The limit lies between the two counts.
  EXPECT_NO_THROW(converter.convertWithStripMetadata(withRepeatedLastScan(jpeg, 250),
                                                     ImgFormat::jpeg, ImgFormat::png));
  expectFailure(converter, withRepeatedLastScan(jpeg, 400), ImgFormat::jpeg,
                Expected{ErrorCase::noFirstImage});
}

TEST(NormalizeTest, PacksRowsAndRefusesMalformedImages) {
  // 2x2 with rows padded to 12 bytes; the padding bytes are 0xee.
  RgbaImage padded{2, 2, 12, {1, 2,  3,  4,  5,  6,  7,  8,  0xee, 0xee, 0xee, 0xee,  //
                              9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee}};
  const std::optional<RgbaImage> packed = normalizeToPackedRgba(padded);
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(packed.has_value());
  // Two pixels of four bytes make a packed row of 8, down from 12.
  EXPECT_EQ(packed->stride, 8u);
  EXPECT_EQ(packed->pixels,
            (PixelBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

  // Each entry breaks one rule. With a stride of 8, two rows need 8 * 1 + 8 = 16 bytes, so 15 is
  // one short; the 20000 wide image has a buffer that fits and fails by its side alone.
  const std::vector<RgbaImage> malformed = {
      {2, 2, 4, PixelBytes(16)},             // stride shorter than a row
      {2, 2, 8, PixelBytes(15)},             // pixels missing
      {0, 2, 0, {}},                         // no width
      {20000, 1, 80000, PixelBytes(80000)},  // over the size limit
  };
  for (const RgbaImage& image : malformed)
    EXPECT_FALSE(normalizeToPackedRgba(image).has_value()) << image.width << "x" << image.height;
}

}  // namespace
}  // namespace tovrin
