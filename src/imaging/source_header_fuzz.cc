// libFuzzer target: arbitrary bytes as a source picture's, through the
// run's reading of its header before a worker is asked. The first byte
// picks the format its address named; the rest are the picture's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/codecs.h"
#include "imaging/picture_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace tovrin;
  if (size < 1) return 0;
  const auto declared = static_cast<ImageFormat>(data[0] % 4);
  const std::optional<SourceHeader> header =
      readSourceHeader(std::span(data + 1, size - 1), declared);
  // Only sizes the decoders accept, and only a JPEG may turn.
  if (header && (!imageSizeAcceptable(header->size.width, header->size.height) ||
                 header->mayTurn != (header->format == ImageFormat::jpeg)))
    std::abort();
  return 0;
}
