// Telling an HTML error page from the image that was asked for: by the
// answer's Content-Type before the body, and by the body's first bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin {

// Enough of a body's start for looksLikeMarkup.
constexpr size_t kMarkupSniffBytes = 64;

// An extension of an image format (platform/image_format.h), in any letter
// case: the URLs whose answers are sniffed.
bool isImageExtension(const std::string& extension);

// text/html or application/xhtml+xml, with or without parameters.
bool isHtmlContentType(const std::string& contentType);

// True when the body starts, after white space and a byte-order mark, like a
// markup document.
bool looksLikeMarkup(std::string_view head);

}  // namespace tovrin
