// Converts the bytes of one image between WebP, JPEG, PNG and GIF: decodes
// the first still image, optionally redraws it as 8-bit RGBA, and encodes
// it again without any of the source's metadata.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/bytes.h"
#include "platform/error.h"

namespace tovrin {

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

  ImgDataFormatConverter(float jpegEncodeQuality, float webpEncodeQuality, bool cgImageNormalize_isOn);
  ~ImgDataFormatConverter();

  // "webp"; "jpeg", "jpe", "jif", "jpg"; "png"; "gif" (any letter case).
  static std::optional<ImgFormat> extToImgFormat(std::string_view ext);

  // Throws MyError, or an Error of the WebP step. Never returns partial output.
  Bytes convertWithStripMetadata(std::span<const std::uint8_t> data, ImgFormat input,
                                 ImgFormat target) const;

  const bool cgImageNormalize_isOn;
  const float jpegEncodeQuality;
  const float webpEncoderQuality;

 private:
  struct WebpSettings;  // libwebp decoder options and encoder configuration
  std::unique_ptr<WebpSettings> webp_;
};

}  // namespace tovrin
