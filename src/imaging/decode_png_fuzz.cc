// libFuzzer target: arbitrary bytes decoded as PNG and encoded to PNG.
#include <cstddef>
#include <cstdint>

#include "imaging/fuzz_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return tovrin::fuzzConversion(data, size, tovrin::ImgDataFormatConverter::ImgFormat::png);
}
