// Converts the bytes of one image between WebP, JPEG, PNG and GIF: decodes
// the first still image, optionally redraws it as 8-bit RGBA, and encodes
// it again without any of the source's metadata. The source's ICC profile
// is part of the picture, not metadata: WebP, PNG and JPEG carry it over;
// GIF gets the pixels turned into sRGB through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imaging/conversion_errors.h"
#include "platform/image_format.h"
#include "text/bytes.h"

namespace tovrin {

class WebpCodec;
struct RgbaImage;
struct Yuv420Image;

class ImgDataFormatConverter {
 public:
  using ImgFormat = ImageFormat;

  // Decoders refuse images wider or taller than this, or with more pixels
  // than kMaxPixels, before decoding any pixel.
  static constexpr int kMaxSide = 16384;
  static constexpr std::int64_t kMaxPixels = 100'000'000;

  // `convertThreadQty`: how many files a series converts at once; 0 takes
  // the CPUs online, 1 converts one file after another (tests use it).
  ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality, bool normalize_isOn,
                         unsigned convertThreadQty = 0);
  ~ImgDataFormatConverter();

  // "webp"; "jpeg", "jpe", "jif", "jpg"; "png"; "gif" (any letter case):
  // imageFormatOfExtension.
  static std::optional<ImgFormat> extToImgFormat(std::string_view ext);

  // Throws Error with a codec's case or libwebp's (imaging/conversion_errors.h).
  // Never returns partial output. A webp `input` goes to libwebp; any other
  // is decoded as the signature of the bytes says (WebP included; `input`
  // when none is known), so a file served under the wrong extension still
  // converts. A JPEG's EXIF
  // orientation is applied: the result is the upright picture.
  // Thread-safe: every call works on its own objects.
  // `spareCores`: cores would idle while this picture converts, so the
  // WebP encoder may run threads of its own (the bytes are the same either
  // way). The caller decides: a picture converted alone keeps to its thread.
  Bytes convertWithStripMetadata(std::span<const std::uint8_t> data, ImgFormat input,
                                 ImgFormat target,
                                 bool spareCores = false) const;
  // The same, but frees `data` once it is decoded, so the input, the decoded
  // image and the encoder's buffers are not all held at once.
  Bytes convertWithStripMetadata(Bytes&& data, ImgFormat input, ImgFormat target,
                                 bool spareCores = false) const;
  // The same, telling `decoded(width, height)` the picture's size between
  // decoding and encoding.
  Bytes convertWithStripMetadata(Bytes&& data, ImgFormat input, ImgFormat target,
                                 const std::function<void(int, int)>& decoded,
                                 bool spareCores = false) const;

  const bool normalize_isOn;  // formatConvert.cgImageNormalize_isOn
  const float jpegEncodeQuality;
  const float webpEncoderQuality;
  const unsigned convertThreadQty;  // at least 1

 private:
  // Drops a profile lcms2 cannot apply to the decoded pixels.
  RgbaImage decode(std::span<const std::uint8_t> data, ImgFormat input) const;
  RgbaImage decodeByFormat(std::span<const std::uint8_t> data, ImgFormat input) const;
  Bytes encode(RgbaImage image, ImgFormat target, bool spareCores) const;
  // A YCbCr or greyscale JPEG that needs no turn goes to WebP as its own
  // planes, without a round trip through RGB; nothing for the others.
  std::optional<Yuv420Image> decodeToWebpPlanes(std::span<const std::uint8_t> data,
                                                ImgFormat input, ImgFormat target) const;

  // libwebp decoder options and encoder configuration.
  std::unique_ptr<const WebpCodec> webp_;
};

// The version of the libwebp the process runs with, such as "1.2.4".
std::string libwebpVersion();

}  // namespace tovrin
