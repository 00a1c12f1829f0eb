// Converts one image file for bench/convert_bench.sh, the way the
// conversion pass does: whole-file read, convertWithStripMetadata, write.
//   convert_bench_main <target ext> <webp quality> <input> <output>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/img_data_format_converter.h"

int main(int argc, char** argv) {
  using tovrin::ImgDataFormatConverter;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <target ext> <webp quality> <input> <output>\n", argv[0]);
    return 2;
  }
  const std::string input = argv[3];
  const auto target = ImgDataFormatConverter::extToImgFormat(argv[1]);
  const auto source = ImgDataFormatConverter::extToImgFormat(input.substr(input.rfind('.') + 1));
  if (!target || !source) {
    std::fprintf(stderr, "unknown format\n");
    return 2;
  }
  const ImgDataFormatConverter converter(0.7f, std::stof(argv[2]), true);
  std::ifstream in(input, std::ios::binary);
  const tovrin::Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    const tovrin::Bytes out = converter.convertWithStripMetadata(data, *source, *target);
    std::ofstream(argv[4], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  } catch (const tovrin::Error& e) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), e.what());
    return 1;
  }
  return 0;
}
