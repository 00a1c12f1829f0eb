// Length-prefixed messages over a stream socket: a one-byte type, the
// payload's length (8 bytes) and the payload. Both ends of a worker's
// channel use them; the side that must not hang gives a `giveUp` check.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "text/bytes.h"

namespace tovrin {

struct Frame {
  std::uint8_t type = 0;
  Bytes payload;
};

enum class ChannelStatus {
  done,
  closed,   // the other end is gone, or broke the format
  givenUp,  // `giveUp` returned true first
};

// Frames longer than this are refused as broken.
inline constexpr std::uint64_t kMaxFramePayload = std::uint64_t{1} << 31;

// Sends `head` and then `body` as the payload of one frame. With a
// `giveUp` check, `fd` must be non-blocking: the check is asked at least
// every 50 ms while the other end does not take the bytes. Never raises
// SIGPIPE.
ChannelStatus sendFrame(int fd, std::uint8_t type, std::span<const std::uint8_t> head,
                        std::span<const std::uint8_t> body,
                        const std::function<bool()>& giveUp = {});

// Receives one frame into `frame`; the payload grows with the bytes that
// arrive, never ahead of them. `giveUp` as for sendFrame.
ChannelStatus receiveFrame(int fd, Frame& frame, const std::function<bool()>& giveUp = {});

}  // namespace tovrin
