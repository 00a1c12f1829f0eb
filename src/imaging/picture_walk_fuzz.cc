// libFuzzer target: arbitrary bytes as a worker's converted picture,
// walked as the run walks them before it writes them. The first byte picks
// the target format; the rest are the picture's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/picture_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace tovrin;
  if (size < 1) return 0;
  const auto format = static_cast<ImageFormat>(data[0] % 4);
  const std::span<const std::uint8_t> picture(data + 1, size - 1);
  const std::optional<PictureSize> walked = stillPictureSize(picture, format);
  // A still picture walked whole starts with its format's header, and
  // the same bytes cut by one are never whole too.
  if (walked && (!encodedPictureSize(picture, format) ||
                 stillPictureSize(picture.first(picture.size() - 1), format)))
    std::abort();
  return 0;
}
