// Converts image files for bench/convert_bench.sh the way the conversion
// pass does: every file read and converted on a pool of threads, each
// result written in order on the calling thread.
//   convert_bench_main <target ext> <webp quality> <threads, 0: CPUs online>
//                      <output folder> <input>...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "platform/ordered_pool.h"

namespace {

using tovrin::Bytes;
using tovrin::ImgDataFormatConverter;

// An empty `converted` marks a failed file and `failure` then says why, so errors travel from the
// pool to the writer as values.
struct Outcome {
  std::optional<Bytes> converted;
  std::string failure;
};

// A path that cannot be opened gives empty Bytes, not an error, so it is the converter that meets
// the empty input.
Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  // Six counts the program name, the four settings and at least one input.
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <target ext> <webp quality> <threads> <out dir> <input>...\n",
                 argv[0]);
    return 2;
  }
  const std::string ext = argv[1];
  const auto target = ImgDataFormatConverter::extToImgFormat(ext);
  if (!target) return 2;
  const ImgDataFormatConverter converter(0.7f, std::stof(argv[2]), true,
                                         static_cast<unsigned>(std::stoul(argv[3])));
  const std::filesystem::path outDir = argv[4];
  const std::vector<std::string> inputs(argv + 5, argv + argc);

  const std::function<Outcome(size_t)> convert = [&](size_t i) -> Outcome {
    const std::string& input = inputs[i];
    // Takes the text after the last dot: "a.b.png" gives "png". Without a dot rfind gives npos,
    // npos + 1 wraps to 0, and the whole name is looked up.
    const auto source = ImgDataFormatConverter::extToImgFormat(input.substr(input.rfind('.') + 1));
    if (!source) return {std::nullopt, "unknown format"};
    // Caught here, inside the job, so that an image that fails to convert becomes an Outcome and
    // the other files still run.
    try {
      return {converter.convertWithStripMetadata(readAll(input), *source, *target), ""};
    } catch (const std::exception& e) {
      return {std::nullopt, e.what()};
    }
  };
  // Changed only by `write`, which runs on the calling thread, so it needs no lock. One failed
  // file is enough to make the exit status 1.
  int status = 0;
  const std::function<void(size_t, Outcome&&)> write = [&](size_t i, Outcome&& outcome) {
    if (!outcome.converted) {
      std::fprintf(stderr, "%s: %s\n", inputs[i].c_str(), outcome.failure.c_str());
      status = 1;
      return;
    }
    const auto out = outDir / (std::filesystem::path(inputs[i]).stem().string() + "." + ext);
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(outcome.converted->data()),
               static_cast<std::streamsize>(outcome.converted->size()));
  };
  tovrin::orderedParallelFor(converter.convertThreadQty, inputs.size(), convert, write);
  return status;
}
