// The body shared by the libFuzzer targets: arbitrary bytes through the
// converter entry the conversion workers call, decoded as one format and
// encoded to PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imaging/img_data_format_converter.h"

namespace tovrin {

// A decoded picture larger than this is not encoded: a few header bytes can
// ask for tens of megapixels, whose encoding takes seconds under the
// sanitizers and finds nothing in the decoder, which has seen every byte.
inline constexpr std::int64_t kFuzzEncodedPixelsMax = 4'000'000;

inline int fuzzConversion(const std::uint8_t* data, size_t size,
                          ImgDataFormatConverter::ImgFormat format) {
  struct TooLargeToEncode {};
  static const ImgDataFormatConverter converter(0.7f, 80.0f, true);
  const std::function<void(int, int)> decoded = [](int width, int height) {
    if (std::int64_t{width} * height > kFuzzEncodedPixelsMax) throw TooLargeToEncode{};
  };
  try {
    converter.convertWithStripMetadata(Bytes(data, data + size), format,
                                       ImgDataFormatConverter::ImgFormat::png, decoded);
  } catch (const Error&) {
    // Refusing the bytes is the expected outcome for most inputs.
  } catch (const TooLargeToEncode&) {
  }
  return 0;
}

}  // namespace tovrin
