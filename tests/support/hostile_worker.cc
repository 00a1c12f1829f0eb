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

#include "imaging/conversion_worker.h"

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

bool misbehave(int fd, const ReceivedRequest& received) {
  const std::string kind = caseOf(received.picture);
  const std::uint64_t sequence = received.request.sequence;
  const PictureSize onePixel{1, 1};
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
    sendPictureSize(fd, sequence, onePixel);
    const std::string_view text = "these bytes are no picture";
    sendConverted(fd, sequence, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  } else if (kind == "huge-frame") {
    sendPictureSize(fd, sequence, onePixel);
    announce(fd, kConvertedFrame, std::uint64_t{4} << 30);
    sleepForever();
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Declared by main.cc, where the program is built with it.
WorkerStandIn workerStandIn() { return misbehave; }

}  // namespace tovrin
