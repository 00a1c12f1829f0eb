// What the run and a conversion worker say to each other, encoded and
// decoded here alone for both ends. The run sends a request and then the
// picture's bytes; the worker answers with the picture's size once it has
// decoded it, then with the converted bytes or its failure. Every reply
// carries its request's sequence number.
//
// The run believes none of it: it reads the source's own header before it
// asks (ReplyExpectation), and readReply bounds every frame by its type and
// that source before a byte of its payload is read, takes one size, the
// source's, and then one final answer, each for the request asked, and
// walks converted bytes to their end as one still picture of the target
// format at that size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "imaging/picture_header.h"
#include "imaging/picture_walk.h"
#include "platform/frame_channel.h"
#include "platform/image_format.h"
#include "text/bytes.h"

namespace tovrin {

// Frame types. The run sends kRequestFrame and kPictureFrame (the file's
// bytes, as they are); the worker answers kSizeFrame once it has decoded
// the picture, then kConvertedFrame or kFailedFrame.
inline constexpr std::uint8_t kRequestFrame = 'C';
inline constexpr std::uint8_t kPictureFrame = 'B';
inline constexpr std::uint8_t kSizeFrame = 'P';
inline constexpr std::uint8_t kConvertedFrame = 'R';
inline constexpr std::uint8_t kFailedFrame = 'E';

struct ConversionRequest {
  std::uint64_t sequence = 0;
  ImageFormat source = ImageFormat::webp;
  ImageFormat target = ImageFormat::webp;
  bool spareCores = false;  // the WebP encoder may run threads of its own
  bool normalize = false;
  float jpegQuality = 0;
  float webpQuality = 0;
};

// A worker's failure text is cut to this many bytes; a longer one is a
// broken reply.
inline constexpr size_t kMaxFailureText = 4096;

// The run's end: sends the request and then the picture.
ChannelStatus sendRequest(int fd, const ConversionRequest& request,
                          std::span<const std::uint8_t> picture,
                          const std::function<bool()>& giveUp);

// The worker's end: the next request and its picture. Nothing when the
// channel has closed or the run sent something else.
struct ReceivedRequest {
  ConversionRequest request;
  Bytes picture;
};
std::optional<ReceivedRequest> receiveRequest(int fd);

// The worker's replies.
ChannelStatus sendPictureSize(int fd, std::uint64_t sequence, PictureSize size);
ChannelStatus sendConverted(int fd, std::uint64_t sequence, std::span<const std::uint8_t> bytes);
ChannelStatus sendFailure(int fd, std::uint64_t sequence, std::string_view text);

struct ConversionReply {
  enum class Kind {
    converted,  // `converted` holds the target format's bytes
    failed,     // `failure` holds the worker's description
    broken,     // a frame out of turn, out of bounds, for another request, or not the target
    closed,     // the channel closed, or failed to read
    givenUp,    // `giveUp` said so first
  };
  Kind kind = Kind::broken;
  Bytes converted;
  std::string failure;
};

// What the run expects of the reply to one request, from the source's
// bytes alone, fixed before the request is sent.
struct ReplyExpectation {
  // The source's header; nothing when it cannot be read, and then no size
  // a worker gives is believed (only its failure is).
  std::optional<SourceHeader> source;
  std::uint64_t maxConverted = 0;  // the converted bytes' bound
  // The decoded picture's pixels, 0 when unknown: what the time limit
  // follows.
  std::int64_t pixels() const;
};
ReplyExpectation expectReply(std::span<const std::uint8_t> source, ImageFormat declared,
                             ImageFormat target);

// The run's end: reads the worker's reply to `request`. `giveUp` is asked
// before every read; `receiving`, when given, is told the length of the
// converted bytes announced, once within their bound and before they are
// read.
ConversionReply readReply(int fd, const ConversionRequest& request,
                          const ReplyExpectation& expected, const std::function<bool()>& giveUp,
                          const std::function<void(std::uint64_t)>& receiving = {});

// The most bytes a picture of this size may take in `format`, with
// `profileRoom` bytes for a colour profile carried over.
std::uint64_t maxEncodedSize(PictureSize size, ImageFormat format, std::uint64_t profileRoom);

}  // namespace tovrin
