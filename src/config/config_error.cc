/*
 * Tells each configuration mistake in two wordings. A decoding error builds both while it is
 * constructed: a terse description for the base class, and a sentence picked by the error's case,
 * which it keeps. A clamped value is not an error, so its sentence is put together from its stored
 * numbers on each call.
 */
#include "config/config_error.h"

#include <charconv>
#include <string_view>

#include "catalogue/messages.h"

namespace tovrin {
namespace {

using Case = ConfigDecodeError::Case;

// "expected an integer" as "path must be an integer"; other details as
// they are, after the path.
std::string requirement(const std::string& path, const std::string& detail) {
  constexpr std::string_view kExpected = "expected ";
  if (detail.starts_with(kExpected)) {
    return fillIn(configWords::kMustBe, {path, std::string_view(detail).substr(kExpected.size())});
  }
  return path + ": " + detail;
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string withoutExceptionTag(const std::string& message) {
  if (!message.starts_with("[json.exception.")) return message;
  // Searching for "] " with its space skips exactly the tag; a message whose tag never closes is
  // returned whole.
  size_t end = message.find("] ");
  return end == std::string::npos ? message : message.substr(end + 2);
}

std::string plainWordsOf(Case kind, const std::string& path, const std::string& detail,
                         const std::string& found) {
  const std::string notFound = found.empty() ? "" : fillIn(configWords::kFoundInstead, {found});
  switch (kind) {
    case Case::notJson:
      return fillIn(configWords::kNotJson, {withoutExceptionTag(detail)});
    case Case::keyMissing:
      return fillIn(configWords::kMissing, {path});
    case Case::typeMismatch:
      // An empty path means the mistake lies in the document's top level, so there is no key to
      // name.
      if (path.empty()) return configWords::kNotAnObject + notFound;
      return requirement(path, detail) + notFound;
    case Case::directoryNotUrl:
      return fillIn(configWords::kNotUrl, {path, detail});
    case Case::invalidValue:
      return requirement(path, detail);
    default:
      break;
  }
  return path + ": " + detail;
}

// A number in its shortest spelling: 150, 0.7, 1e+300.
std::string shortestText(double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

// Order matters: the base reads the parameter `path` before it is moved from, and plainWords_ then
// reads the member, which must stay declared ahead of plainWords_.
ConfigDecodeError::ConfigDecodeError(Case kind, std::string path, const std::string& detail,
                                     const std::string& found)
    : Error(kind, Described{errorCaseName(kind) + (path.empty() ? "" : " at " + path) + ": " +
                            detail}),
      path(std::move(path)),
      plainWords_(plainWordsOf(kind, this->path, detail, found)) {}

std::string ConfigClamp::plainWords() const {
  return fillIn(configWords::kClamped, {path, shortestText(given), shortestText(min),
                                        shortestText(max), shortestText(used)});
}

}  // namespace tovrin
