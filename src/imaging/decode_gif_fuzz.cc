// libFuzzer target: arbitrary bytes decoded as GIF and encoded to PNG.
#include <cstddef>
#include <cstdint>

#include "imaging/img_data_format_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const tovrin::ImgDataFormatConverter converter(0.7f, 80.0f, true);
  try {
    // The entry the conversion workers call.
    converter.convertWithStripMetadata(
        tovrin::Bytes(data, data + size), tovrin::ImgDataFormatConverter::ImgFormat::gif,
        tovrin::ImgDataFormatConverter::ImgFormat::png, [](int, int) {});
  } catch (const tovrin::Error&) {
    // Refusing the bytes is the expected outcome for most inputs.
  }
  return 0;
}
