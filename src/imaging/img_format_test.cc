/*
 * Checks the two ways a format is found, from an extension and from leading bytes, and the texts
 * that errors describe themselves with. The format tests run tables of input and expected result,
 * where nullopt stands for an unrecognised format.
 */
#include "imaging/img_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/conversion_errors.h"
#include "imaging/img_data_format_converter.h"

namespace tovrin {
namespace {

using ImgFormat = ImgDataFormatConverter::ImgFormat;

TEST(ExtToImgFormatTest, MapsExtensionsInAnyLetterCase) {
  // The whole string has to match: a trailing space, a leading dot or an extra letter gives
  // nullopt.
  const std::vector<std::pair<std::string, std::optional<ImgFormat>>> cases = {
      {"webp", ImgFormat::webp}, {"WEBP", ImgFormat::webp}, {"jpeg", ImgFormat::jpeg},
      {"Jpeg", ImgFormat::jpeg}, {"jpe", ImgFormat::jpeg},  {"jif", ImgFormat::jpeg},
      {"JPG", ImgFormat::jpeg},  {"png", ImgFormat::png},   {"Png", ImgFormat::png},
      {"gif", ImgFormat::gif},   {"GIF", ImgFormat::gif},   {"tif", std::nullopt},
      {"heic", std::nullopt},    {"bmp", std::nullopt},     {"", std::nullopt},
      {"jpg ", std::nullopt},    {".jpg", std::nullopt},    {"jpgx", std::nullopt},
  };
  for (const auto& [ext, expected] : cases)
    EXPECT_EQ(ImgDataFormatConverter::extToImgFormat(ext), expected) << "ext: '" << ext << "'";
}

TEST(FormatOfBytesTest, GoesByTheSignatureAlone) {
  // The PNG case passes its length, 9, because a plain literal would end at the NUL. Two JPEG
  // bytes fall short of the three-byte signature, and WAVE differs from WEBP only after the RIFF
  // header.
  const std::vector<std::pair<std::string, std::optional<ImgFormat>>> cases = {
      {"\xFF\xD8\xFF\xE0", ImgFormat::jpeg},
      {std::string("\x89PNG\r\n\x1A\n\0", 9), ImgFormat::png},
      {"GIF87a", ImgFormat::gif},
      {"GIF89a...", ImgFormat::gif},
      {"RIFF\x10\x20\x30\x40WEBPVP8 ", ImgFormat::webp},
      {"RIFF\x10\x20\x30\x40WAVE", std::nullopt},
      {"\xFF\xD8", std::nullopt},
      {"GIF90a", std::nullopt},
      {"<html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    const Bytes data(bytes.begin(), bytes.end());
    EXPECT_EQ(formatOfBytes(data), expected);
  }
}

TEST(ConverterErrorTest, DescriptionsNameTheCase) {
  EXPECT_EQ(Error(ErrorCase::encodeFailure).description(),
            "ImgDataFormatConverter.MyError.CGImageDestinationFinalizeFailure");
  // The ErrorCase picks which libwebp enum the number is read in: 3 is a decoder status here, 5
  // below an encoder error.
  EXPECT_EQ(webpError(ErrorCase::decodeFailure, 3).description(),
            "WebpError.decodeFailure VP8_STATUS_BITSTREAM_ERROR");
  EXPECT_EQ(webpError(ErrorCase::webpEncodeFailure, 5).description(),
            "WebpError.encodeFailure VP8_ENC_ERROR_BAD_DIMENSION");
}

}  // namespace
}  // namespace tovrin
