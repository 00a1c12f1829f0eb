// What names each image format to the converter: the signature its bytes
// start with and its file extensions (the table of platform/image_format.h). Internal to
// src/imaging; the converter dispatches on these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/image_format.h"

namespace tovrin {

// The format the bytes announce by their signature, whatever the file's
// extension said: image hosts often serve PNG, GIF or WebP under a .jpg name.
std::optional<ImageFormat> formatOfBytes(std::span<const std::uint8_t> data);

}  // namespace tovrin
