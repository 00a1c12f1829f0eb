// Length-prefixed messages over a stream socket: a one-byte type, the
// payload's length (8 bytes) and the payload. Both ends of a worker's
// channel use them; the side that must not hang gives a `giveUp` check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "text/bytes.h"

namespace tovrin {

struct Frame {
  std::uint8_t type = 0;
  Bytes payload;
};

enum class ChannelStatus {
  done,
  closed,   // the other end is gone, a read or write failed, or a frame is over any bound
  broken,   // a frame of a type not expected, or longer than its type's bound
  givenUp,  // `giveUp` returned true first
};

// The longest payload a frame of `type` may have; nothing for a type that
// is not expected.
using FrameBound = std::function<std::optional<std::uint64_t>(std::uint8_t type)>;

// Frames longer than this are refused as closed, whatever their bound.
inline constexpr std::uint64_t kMaxFramePayload = std::uint64_t{1} << 31;

// Sends `head` and then `body` as the payload of one frame. With a
// `giveUp` check, `fd` must be non-blocking: the check is asked at least
// before every write and at least every 50 ms while the other end does not
// take the bytes. Never raises SIGPIPE.
ChannelStatus sendFrame(int fd, std::uint8_t type, std::span<const std::uint8_t> head,
                        std::span<const std::uint8_t> body,
                        const std::function<bool()>& giveUp = {});

// Receives one frame into `frame`; the payload grows with the bytes that
// arrive, never ahead of them. `giveUp` as for sendFrame, before every
// read. `bound`, when given, is asked once the header is in, before any of
// the payload is read; `accepted`, when given, is then told the payload's
// length.
ChannelStatus receiveFrame(int fd, Frame& frame, const std::function<bool()>& giveUp = {},
                           const FrameBound& bound = {},
                           const std::function<void(std::uint8_t, std::uint64_t)>& accepted = {});

}  // namespace tovrin
