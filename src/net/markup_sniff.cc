/*
 * Tells a web page apart from an image by three separate clues: the URL's extension, the
 * Content-Type and the first bytes of the body. The checks share no state.
 */
#include "net/markup_sniff.h"

#include <algorithm>
#include <vector>

#include "platform/image_format.h"
#include "text/text.h"

namespace tovrin {

bool isImageExtension(const std::string& extension) {
  return imageFormatOfExtension(extension).has_value();
}

bool isHtmlContentType(const std::string& contentType) {
  std::string type = asciiLowercase(contentType.substr(0, contentType.find(';')));
  // For a value of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // value is erased.
  type.erase(type.find_last_not_of(" \t") + 1);
  type.erase(0, type.find_first_not_of(" \t"));
  return type == "text/html" || type == "application/xhtml+xml";
}

bool looksLikeMarkup(std::string_view head) {
  for (;;) {
    if (head.starts_with("\xEF\xBB\xBF")) {
      head.remove_prefix(3);
    } else if (!head.empty() &&
               std::string_view(" \t\r\n\f").find(head[0]) != std::string_view::npos) {
      head.remove_prefix(1);
    } else {
      break;
    }
  }
  // Sixteen bytes cover the longest tag below, "<!doctype html" with 14.
  std::string start = asciiLowercase(head.substr(0, 16));
  for (const char* tag : {"<!doctype html", "<html", "<?xml", "<head", "<body"}) {
    if (start.starts_with(tag)) return true;
  }
  return false;
}

}  // namespace tovrin
