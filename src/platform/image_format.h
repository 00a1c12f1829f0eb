// The image formats a series is downloaded and converted in, and their file
// extensions: the one table behind the configuration's default extensions,
// the check that an image address was not answered with a web page, and the
// converter's choice of codec.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

enum class ImageFormat { webp, jpeg, png, gif };

// The format a file extension names, in any letter case: "webp"; "jpg",
// "jpeg", "jpe", "jif"; "png"; "gif". Nothing for any other text.
std::optional<ImageFormat> imageFormatOfExtension(std::string_view ext);

// The usual extension of each format, in the order a series tries them by
// default: "webp", "jpg", "png", "gif".
std::vector<std::string> defaultImageExtensions();

}  // namespace tovrin
