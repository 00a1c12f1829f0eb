/*
 * Checks the extension lookup over accepted and refused texts, then the default list's exact order
 * and that the lookup knows each entry.
 */
#include "platform/image_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

TEST(ImageFormat, ExtensionsNameTheirFormatInAnyLetterCase) {
  // The refused texts show that the whole text must match: "jpg." differs from "jpg" by its dot
  // alone, and the empty text names no format.
  const std::vector<std::pair<std::string, std::optional<ImageFormat>>> cases = {
      {"webp", ImageFormat::webp}, {"WebP", ImageFormat::webp}, {"jpg", ImageFormat::jpeg},
      {"JPEG", ImageFormat::jpeg}, {"jpe", ImageFormat::jpeg},  {"Jif", ImageFormat::jpeg},
      {"png", ImageFormat::png},   {"GIF", ImageFormat::gif},   {"tiff", std::nullopt},
      {"html", std::nullopt},      {"", std::nullopt},          {"jpg.", std::nullopt},
  };
  for (const auto& [ext, format] : cases) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(imageFormatOfExtension(ext), format);
  }
}

TEST(ImageFormat, DefaultsAreEachFormatsUsualExtensionInPriorityOrder) {
  EXPECT_EQ(defaultImageExtensions(), (std::vector<std::string>{"webp", "jpg", "png", "gif"}));
  // A default the lookup refused would be an extension tried but not recognised.
  for (const std::string& ext : defaultImageExtensions()) {
    EXPECT_TRUE(imageFormatOfExtension(ext)) << ext;
  }
}

}  // namespace
}  // namespace tovrin
