#include "imaging/worker_protocol.h"

#include <algorithm>
#include <cstring>


namespace tovrin {
namespace {

// The request: sequence number (8 bytes), source, target, spare cores and
// normalize (one byte each), the JPEG and the WebP quality (float each).
constexpr size_t kRequestSize = 8 + 4 + 4 + 4;
// A reply's sequence number ends its payload, so that the converted bytes
// before it are taken as they are, without a copy.
constexpr size_t kSequenceSize = 8;
constexpr size_t kSizeBody = 8;  // width and height, 4 bytes each

// Beside its pixels an encoded picture carries its headers, tables and
// chunk framing: PNG's filter byte on each row and its IDAT chunks, JPEG's
// tables and the APP2 chunks of a profile.
constexpr std::uint64_t kFramingRoom = std::uint64_t{64} << 10;
// The largest colour profile the PNG decoder inflates from an iCCP chunk;
// the other formats hold theirs as it is, within the file.
constexpr std::uint64_t kMaxInflatedPngProfile = std::uint64_t{8} << 20;
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The most bytes of colour profile a conversion of `source` to `target`
// carries over: no more than the source's own bytes, or what they inflate
// to for a PNG's; none for a GIF, which gets its pixels turned to sRGB.
std::uint64_t profileRoom(ImageFormat source, std::uint64_t sourceLength, ImageFormat target) {
  if (target == ImageFormat::gif) return 0;
  if (source == ImageFormat::png)
    return std::min(kMaxInflatedPngProfile, sourceLength * kMaxDeflateRatio);
  return sourceLength;
}

template <class T>
void put(Bytes& out, T value) {
  std::uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

template <class T>
T take(std::span<const std::uint8_t> in, size_t at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof value);
  return value;
}

std::optional<ImageFormat> formatOf(std::uint8_t byte) {
  if (byte > static_cast<std::uint8_t>(ImageFormat::gif)) return std::nullopt;
  return static_cast<ImageFormat>(byte);
}

ChannelStatus sendReply(int fd, std::uint8_t type, std::uint64_t sequence,
                        std::span<const std::uint8_t> body) {
  std::uint8_t trailer[kSequenceSize];
  std::memcpy(trailer, &sequence, sizeof sequence);
  return sendFrame(fd, type, body, trailer);
}

ConversionReply::Kind kindOf(ChannelStatus status) {
  switch (status) {
    case ChannelStatus::givenUp:
      return ConversionReply::Kind::givenUp;
    case ChannelStatus::closed:
      return ConversionReply::Kind::closed;
    case ChannelStatus::done:
    case ChannelStatus::broken:
      break;
  }
  return ConversionReply::Kind::broken;
}

}  // namespace

ChannelStatus sendRequest(int fd, const ConversionRequest& request,
                          std::span<const std::uint8_t> picture,
                          const std::function<bool()>& giveUp) {
  Bytes head;
  head.reserve(kRequestSize);
  put(head, request.sequence);
  for (const ImageFormat format : {request.source, request.target})
    head.push_back(static_cast<std::uint8_t>(format));
  head.push_back(request.spareCores ? 1 : 0);
  head.push_back(request.normalize ? 1 : 0);
  put(head, request.jpegQuality);
  put(head, request.webpQuality);
  const ChannelStatus status = sendFrame(fd, kRequestFrame, head, {}, giveUp);
  if (status != ChannelStatus::done) return status;
  return sendFrame(fd, kPictureFrame, {}, picture, giveUp);
}

std::optional<ReceivedRequest> receiveRequest(int fd) {
  Frame frame;
  if (receiveFrame(fd, frame) != ChannelStatus::done || frame.type != kRequestFrame ||
      frame.payload.size() != kRequestSize)
    return std::nullopt;
  const std::span<const std::uint8_t> in = frame.payload;
  const std::optional<ImageFormat> source = formatOf(in[8]);
  const std::optional<ImageFormat> target = formatOf(in[9]);
  if (!source || !target) return std::nullopt;
  ReceivedRequest received;
  received.request = {
      take<std::uint64_t>(in, 0), *source, *target, in[10] != 0, in[11] != 0, take<float>(in, 12),
      take<float>(in, 16)};
  if (receiveFrame(fd, frame) != ChannelStatus::done || frame.type != kPictureFrame)
    return std::nullopt;
  received.picture = std::move(frame.payload);
  return received;
}

ChannelStatus sendPictureSize(int fd, std::uint64_t sequence, PictureSize size) {
  std::uint8_t body[kSizeBody];
  std::memcpy(body, &size.width, 4);
  std::memcpy(body + 4, &size.height, 4);
  return sendReply(fd, kSizeFrame, sequence, body);
}

ChannelStatus sendConverted(int fd, std::uint64_t sequence, std::span<const std::uint8_t> bytes) {
  return sendReply(fd, kConvertedFrame, sequence, bytes);
}

ChannelStatus sendFailure(int fd, std::uint64_t sequence, std::string_view text) {
  text = text.substr(0, kMaxFailureText);
  return sendReply(fd, kFailedFrame, sequence,
                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::uint64_t maxEncodedSize(PictureSize size, ImageFormat format, std::uint64_t profileRoom) {
  // Stored without any compression: WebP lossless and PNG take four bytes
  // a pixel and a little framing, GIF one, JPEG at quality 100 under six.
  std::uint64_t perPixel = 5;
  if (format == ImageFormat::gif) perPixel = 2;
  if (format == ImageFormat::jpeg) perPixel = 6;
  return std::uint64_t{size.width} * size.height * perPixel + kFramingRoom + profileRoom;
}

std::int64_t ReplyExpectation::pixels() const {
  return source ? std::int64_t{source->size.width} * source->size.height : 0;
}

ReplyExpectation expectReply(std::span<const std::uint8_t> source, ImageFormat declared,
                             ImageFormat target) {
  ReplyExpectation expected{readSourceHeader(source, declared), 0};
  if (expected.source)
    expected.maxConverted =
        maxEncodedSize(expected.source->size, target,
                       profileRoom(expected.source->format, source.size(), target));
  return expected;
}

ConversionReply readReply(int fd, const ConversionRequest& request,
                          const ReplyExpectation& expected, const std::function<bool()>& giveUp,
                          const std::function<void(std::uint64_t)>& receiving) {
  std::optional<PictureSize> size;
  // One size, then one final answer; converted bytes only once their size
  // is known, and a size only for a source whose own size is.
  const FrameBound bound = [&](std::uint8_t type) -> std::optional<std::uint64_t> {
    if (type == kSizeFrame && !size && expected.source) return kSizeBody + kSequenceSize;
    if (type == kFailedFrame) return kMaxFailureText + kSequenceSize;
    if (type == kConvertedFrame && size) return expected.maxConverted + kSequenceSize;
    return std::nullopt;
  };
  const auto accepted = [&](std::uint8_t type, std::uint64_t length) {
    if (type == kConvertedFrame && receiving) receiving(length);
  };
  Frame frame;
  for (;;) {
    const ChannelStatus status = receiveFrame(fd, frame, giveUp, bound, accepted);
    if (status != ChannelStatus::done) return {kindOf(status), {}, {}};
    Bytes& payload = frame.payload;
    if (payload.size() < kSequenceSize ||
        take<std::uint64_t>(payload, payload.size() - kSequenceSize) != request.sequence)
      return {};
    payload.resize(payload.size() - kSequenceSize);
    if (frame.type == kFailedFrame)
      return {ConversionReply::Kind::failed, {}, std::string(payload.begin(), payload.end())};
    if (frame.type == kConvertedFrame) {
      if (stillPictureSize(payload, request.target) != size) return {};
      return {ConversionReply::Kind::converted, std::move(payload), {}};
    }
    if (payload.size() != kSizeBody) return {};
    size = PictureSize{take<std::uint32_t>(payload, 0), take<std::uint32_t>(payload, 4)};
    if (!expected.source->fits(*size)) return {};
  }
}

}  // namespace tovrin
