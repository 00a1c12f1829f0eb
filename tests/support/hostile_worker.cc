// The stand-in of the program with a hostile conversion worker, for the
// tests: the run is the real one (src/app/main.cc built again with
// TOVRIN_WORKER_STAND_IN), and so is its worker until a picture ends in
// "hostile:<case>". Then the worker, already locked down as any worker is,
// answers that request wrongly in the way the case names. Built into that
// test executable only; the program that is installed has no stand-in.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "imaging/codecs.h"
#include "imaging/conversion_worker.h"
#include "imaging/picture_header.h"

namespace tovrin {
namespace {

constexpr std::string_view kMarker = "hostile:";

std::string caseOf(const Bytes& picture) {
  const size_t tail = std::min<size_t>(picture.size(), 64);
  const std::string end(picture.end() - static_cast<std::ptrdiff_t>(tail), picture.end());
  const size_t at = end.rfind(kMarker);
  return at == std::string::npos ? "" : end.substr(at + kMarker.size());
}

[[noreturn]] void sleepForever() {
  for (;;) {
    const timespec hour{3600, 0};
    nanosleep(&hour, nullptr);
  }
}

// A frame header announcing `length` bytes, and nothing after it.
void announce(int fd, std::uint8_t type, std::uint64_t length) {
  std::uint8_t header[9] = {type};
  std::memcpy(header + 1, &length, sizeof length);
  if (write(fd, header, sizeof header) != sizeof header) return;
}

// A plain picture of `size` in `format`, as an honest worker would encode it.
Bytes encodedOfSize(PictureSize size, ImageFormat format) {
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  RgbaImage image{width, height, size_t(width) * 4, PixelBytes(size_t(width) * height * 4, 120),
                  {},    true};
  const WebpCodec webp(80.0f);
  return codecOf(format).encode(std::move(image), {0.7f, webp, false});
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void appendLittle32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void appendWebpChunk(Bytes& out, std::string_view type, const Bytes& payload) {
  append(out, type);
  appendLittle32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
}

// An animated WebP on a canvas of `size`: `frames` frames of one pixel.
Bytes animatedWebp(PictureSize size, int frames) {
  const Bytes pixel = encodedOfSize({1, 1}, ImageFormat::webp);
  const Bytes image(pixel.begin() + 12, pixel.end());  // its VP8L chunk
  Bytes chunks;
  const std::uint32_t w = size.width - 1, h = size.height - 1;
  appendWebpChunk(chunks, "VP8X",
                  {0x02, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16),
                   std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16)});
  appendWebpChunk(chunks, "ANIM", Bytes(6, 0));
  Bytes frame = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};  // at 0,0, 1 x 1, 100 ms
  frame.insert(frame.end(), image.begin(), image.end());
  for (int i = 0; i < frames; ++i) appendWebpChunk(chunks, "ANMF", frame);
  Bytes out;
  append(out, "RIFF");
  appendLittle32(out, static_cast<std::uint32_t>(chunks.size() + 4));
  append(out, "WEBP");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// Burns the CPU for `seconds` of its own time.
void spin(int seconds) {
  timespec start;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    if (now.tv_sec - start.tv_sec >= seconds) return;
  }
}

bool misbehave(int fd, ReceivedRequest& received, const std::function<bool()>& answer) {
  const std::string kind = caseOf(received.picture);
  const std::uint64_t sequence = received.request.sequence;
  const ImageFormat target = received.request.target;
  const PictureSize onePixel{1, 1};
  // The size the run expects: the source's own.
  const PictureSize size =
      readSourceHeader(received.picture, received.request.source).value_or(SourceHeader{}).size;
  if (kind == "close") {
    close(fd);
    sleepForever();
  } else if (kind == "flood") {
    while (sendPictureSize(fd, sequence, onePixel) == ChannelStatus::done) {
    }
  } else if (kind == "long-failure") {
    const std::string text(std::size_t{64} << 20, 'x');
    sendFrame(fd, kFailedFrame, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
              {reinterpret_cast<const std::uint8_t*>(&sequence), sizeof sequence});
  } else if (kind == "other-sequence") {
    sendPictureSize(fd, sequence + 1, onePixel);
  } else if (kind == "not-target") {
    sendPictureSize(fd, sequence, size);
    const std::string_view text = "these bytes are no picture";
    sendConverted(fd, sequence, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  } else if (kind == "huge-frame") {
    sendPictureSize(fd, sequence, size);
    announce(fd, kConvertedFrame, std::uint64_t{4} << 30);
    sleepForever();
  } else if (kind == "another-size") {
    const PictureSize other{64, 48};
    sendPictureSize(fd, sequence, other);
    sendConverted(fd, sequence, encodedOfSize(other, target));
  } else if (kind == "header-then-garbage") {
    // The picture's true header, then noise.
    Bytes converted = encodedOfSize(size, target);
    converted.resize(std::min<size_t>(converted.size(), 30));
    std::uint32_t noise = 12345;
    for (int i = 0; i < 300'000; ++i) {
      noise = noise * 1103515245 + 12345;
      converted.push_back(static_cast<std::uint8_t>(noise >> 16));
    }
    sendPictureSize(fd, sequence, size);
    sendConverted(fd, sequence, converted);
  } else if (kind == "animated") {
    sendPictureSize(fd, sequence, size);
    sendConverted(fd, sequence, animatedWebp(size, 20'000));
  } else if (kind == "oversize-claim") {
    // 4096 x 4096, and 100 MB of it.
    sendPictureSize(fd, sequence, {4096, 4096});
    const Bytes zeros(100'000'000, 0);
    sendConverted(fd, sequence, zeros);
  } else if (kind == "long-claim") {
    // The largest picture the decoders take, for the longest time limit.
    sendPictureSize(fd, sequence, {16384, 6103});
    sleepForever();
  } else if (kind == "idle-spin") {
    // An honest answer, then the CPU burnt while the run thinks it idle.
    if (answer()) spin(30);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Declared by main.cc, where the program is built with it.
WorkerStandIn workerStandIn() { return misbehave; }

}  // namespace tovrin
