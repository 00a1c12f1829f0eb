// Converts the bytes of one image between WebP, JPEG, PNG and GIF: decodes
// the first still image, optionally redraws it as 8-bit RGBA, and encodes
// it again without any of the source's metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/error.h"

namespace tovrin {

class WebpCodec;
struct RgbaImage;

class ImgDataFormatConverter {
 public:
  enum class ImgFormat { webp, jpeg, png, gif };

  class MyError : public Error {
   public:
    enum class Case {
      CGImageSourceCreateWithDataFailure,
      CGImageSourceCreateImageAtIndexFailure,
      imgConvertToData_usingAppleApi_notSupportWebp,
      CGImageDestinationCreateWithDataFailure,
      CGImageDestinationFinalizeFailure,
      webpEncode_cgImageNormalizeFailure,
    };
    explicit MyError(Case kind);
    Case kind;
  };

  // A failure of one of the libwebp steps. `code` is libwebp's VP8StatusCode
  // for the decoding steps and the picture's WebPEncodingError for
  // encodeFailure; 0 for the steps that give no code.
  class WebpError : public Error {
   public:
    enum class Case {
      getFeaturesFailure,
      sizeOverLimit,  // the bitstream's dimensions exceed the decoding limits
      decodeFailure,
      decodedImageFailure,
      encodeImageNoData,
      validateConfigFailure,
      pictureSetupFailure,
      encodeFailure,
    };
    WebpError(Case kind, int code);
    Case kind;
    int code;
  };

  // Decoders refuse images wider or taller than this, or with more pixels
  // than kMaxPixels, before decoding any pixel.
  static constexpr int kMaxSide = 16384;
  static constexpr std::int64_t kMaxPixels = 100'000'000;

  // `convertThreadQty`: how many files a series converts at once; 0 takes
  // the CPUs online, 1 converts one file after another (tests use it).
  ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality,
                         bool cgImageNormalize_isOn, unsigned convertThreadQty = 0);
  ~ImgDataFormatConverter();

  // "webp"; "jpeg", "jpe", "jif", "jpg"; "png"; "gif" (any letter case).
  static std::optional<ImgFormat> extToImgFormat(std::string_view ext);

  // Throws MyError or WebpError. Never returns partial output. `input` picks
  // the decoder only between libwebp (webp) and the shared JPEG, PNG and GIF
  // decoder, which goes by the signature of the bytes (WebP included), so a
  // file served under the wrong extension still converts. A JPEG's EXIF
  // orientation is applied: the result is the upright picture.
  // Thread-safe: every call works on its own objects.
  Bytes convertWithStripMetadata(std::span<const std::uint8_t> data, ImgFormat input,
                                 ImgFormat target) const;
  // The same, but frees `data` once it is decoded, so the input, the decoded
  // image and the encoder's buffers are not all held at once.
  Bytes convertWithStripMetadata(Bytes&& data, ImgFormat input, ImgFormat target) const;

  const bool cgImageNormalize_isOn;
  const float jpegEncodeQuality;
  const float webpEncoderQuality;
  const unsigned convertThreadQty;  // at least 1

 private:
  RgbaImage decode(std::span<const std::uint8_t> data, ImgFormat input) const;
  Bytes encode(RgbaImage image, ImgFormat target) const;

  // libwebp decoder options and encoder configuration.
  std::unique_ptr<const WebpCodec> webp_;
};

// The version of the libwebp the process runs with, such as "1.2.4".
std::string libwebpVersion();

}  // namespace tovrin
