#include "platform/frame_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovrin {
namespace {

constexpr size_t kHeaderSize = 9;
constexpr size_t kReadChunk = size_t{1} << 20;
// Room taken at once for an announced payload: a usual picture arrives
// without copies, and a length that is never lived up to costs little.
constexpr size_t kReservedAhead = size_t{64} << 20;

// Waits until `fd` is ready for `events` or 50 ms have passed; false when
// `giveUp` says so.
bool waitReady(int fd, short events, const std::function<bool()>& giveUp) {
  pollfd p{fd, events, 0};
  poll(&p, 1, 50);
  return !(giveUp && giveUp());
}

ChannelStatus sendAll(int fd, std::span<const std::uint8_t> bytes,
                      const std::function<bool()>& giveUp) {
  while (!bytes.empty()) {
    if (giveUp && giveUp()) return ChannelStatus::givenUp;
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && giveUp) {
      if (!waitReady(fd, POLLOUT, giveUp)) return ChannelStatus::givenUp;
    } else {
      return ChannelStatus::closed;
    }
  }
  return ChannelStatus::done;
}

// Reads exactly `size` bytes at `into`.
ChannelStatus receiveAll(int fd, std::uint8_t* into, size_t size,
                         const std::function<bool()>& giveUp) {
  while (size > 0) {
    if (giveUp && giveUp()) return ChannelStatus::givenUp;
    const ssize_t n = read(fd, into, size);
    if (n > 0) {
      into += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && giveUp) {
      if (!waitReady(fd, POLLIN, giveUp)) return ChannelStatus::givenUp;
    } else {
      return ChannelStatus::closed;
    }
  }
  return ChannelStatus::done;
}

}  // namespace

ChannelStatus sendFrame(int fd, std::uint8_t type, std::span<const std::uint8_t> head,
                        std::span<const std::uint8_t> body, const std::function<bool()>& giveUp) {
  std::uint8_t header[kHeaderSize];
  header[0] = type;
  const std::uint64_t length = head.size() + body.size();
  std::memcpy(header + 1, &length, sizeof length);
  for (std::span<const std::uint8_t> part : {std::span<const std::uint8_t>(header), head, body}) {
    const ChannelStatus status = sendAll(fd, part, giveUp);
    if (status != ChannelStatus::done) return status;
  }
  return ChannelStatus::done;
}

ChannelStatus receiveFrame(int fd, Frame& frame, const std::function<bool()>& giveUp,
                           const FrameBound& bound,
                           const std::function<void(std::uint8_t, std::uint64_t)>& accepted) {
  std::uint8_t header[kHeaderSize];
  ChannelStatus status = receiveAll(fd, header, kHeaderSize, giveUp);
  if (status != ChannelStatus::done) return status;
  std::uint64_t length = 0;
  std::memcpy(&length, header + 1, sizeof length);
  if (bound) {
    const std::optional<std::uint64_t> most = bound(header[0]);
    if (!most || length > *most) return ChannelStatus::broken;
  }
  if (length > kMaxFramePayload) return ChannelStatus::closed;
  if (accepted) accepted(header[0], length);
  frame.type = header[0];
  frame.payload.clear();
  frame.payload.reserve(std::min<std::uint64_t>(length, kReservedAhead));
  // Beyond the reserve, grown as bytes arrive, so a length the other end
  // does not live up to costs no more memory; doubling, but never past the
  // length announced.
  while (frame.payload.size() < length) {
    const size_t had = frame.payload.size();
    const size_t chunk = std::min<std::uint64_t>(kReadChunk, length - had);
    if (frame.payload.capacity() < had + chunk)
      frame.payload.reserve(std::min<std::uint64_t>(length, 2 * frame.payload.capacity()));
    frame.payload.resize(had + chunk);
    status = receiveAll(fd, frame.payload.data() + had, chunk, giveUp);
    if (status != ChannelStatus::done) return status;
  }
  return ChannelStatus::done;
}

}  // namespace tovrin
