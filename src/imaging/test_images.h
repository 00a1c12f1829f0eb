// Test helpers: temporary folders, whole-file access, and running the
// independent image tools (ImageMagick, dwebp, cwebp) that make fixtures
// and check results. Used by unit tests only.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "text/bytes.h"

namespace tovrin::testing_images {

// The Debian tools by their full paths, so no wrapper on PATH stands in.
inline const char* const kConvert = "/usr/bin/convert";
inline const char* const kIdentify = "/usr/bin/identify";
inline const char* const kCwebp = "/usr/bin/cwebp";
inline const char* const kDwebp = "/usr/bin/dwebp";

using ImgFormat = ImgDataFormatConverter::ImgFormat;

// The usual file extension of each format.
inline const char* extOf(ImgFormat f) {
  switch (f) {
    case ImgFormat::webp:
      return "webp";
    case ImgFormat::jpeg:
      return "jpg";
    case ImgFormat::png:
      return "png";
    case ImgFormat::gif:
      return "gif";
  }
  return "";
}

struct ToolResult {
  int exitStatus = -1;
  std::string out;  // stdout only
};

// Runs argv[0] with the arguments as they are (no shell).
inline ToolResult runTool(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ToolResult result;
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-img-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

inline Bytes readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// `convert <args...> <outPrefix><out>`; true when the file was made. A
// prefix such as "PNG32:" chooses the exact output type.
inline bool imageMagick(std::vector<std::string> args, const std::filesystem::path& out,
                        const std::string& outPrefix = "") {
  args.insert(args.begin(), kConvert);
  args.push_back(outPrefix + out.string());
  return runTool(args).exitStatus == 0 && std::filesystem::exists(out);
}

// "PNG 40 30" for each frame, one line each, as ImageMagick sees the file.
inline std::string identify(const std::filesystem::path& file) {
  return runTool({kIdentify, "-format", "%m %w %h\n", file.string()}).out;
}

// The pixels as 8-bit RGBA, decoded by ImageMagick (first frame).
inline Bytes rgbaPixels(const std::filesystem::path& file) {
  const std::string out = runTool({kConvert, file.string() + "[0]", "-depth", "8", "rgba:-"}).out;
  return Bytes(out.begin(), out.end());
}

// `jpeg` with an APP1 EXIF segment right after SOI whose IFD0 holds only
// the Orientation tag, in little- or big-endian byte order.
inline Bytes withOrientation(const Bytes& jpeg, int orientation, bool littleEndian) {
  const auto u16 = [&](unsigned v) -> std::string {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xff);
    return littleEndian ? std::string{lo, hi} : std::string{hi, lo};
  };
  const auto u32 = [&](std::uint32_t v) {
    return littleEndian ? u16(v & 0xffff) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xffff);
  };
  const std::string body = std::string("Exif\0\0", 6) + (littleEndian ? "II" : "MM") + u16(42) +
                           u32(8) + u16(1) + u16(0x0112) + u16(3) + u32(1) +
                           u16(static_cast<unsigned>(orientation)) + u16(0) + u32(0);
  const std::string segment =
      std::string{'\xff', '\xe1', '\0', static_cast<char>(body.size() + 2)} + body;
  Bytes out(jpeg.size() + segment.size());
  std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
  std::copy(segment.begin(), segment.end(), out.begin() + 2);
  std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 2 + static_cast<std::ptrdiff_t>(segment.size()));
  return out;
}

}  // namespace tovrin::testing_images
