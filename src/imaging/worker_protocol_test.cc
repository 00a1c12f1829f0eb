/*
 * Plays both ends of the exchange over a socket pair in one process, mostly to check which replies
 * the run's reading takes. A test worker writes its frames, through the real senders or byte by
 * byte, and its end is closed before the run's end reads anything. The reply is judged against an
 * expectation drawn from the source picture's bytes, so a size refused for one source can be taken
 * for another. Requests are sent and received on one thread too, so whatever is written first must
 * fit in the socket's buffer.
 */
#include "imaging/worker_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

using Kind = ConversionReply::Kind;

// Not 0, which is a request's default, so a reply must carry the number actually asked for; the
// cases for another request send 40, 42 and 0.
constexpr std::uint64_t kSequence = 41;

Bytes encoded(ImageFormat format, int width, int height) {
  // Rows are packed at four bytes a pixel: 3 x 2 gives a stride of 12 and 24 bytes in all.
  RgbaImage image{width, height, size_t(width) * 4, PixelBytes(size_t(width) * height * 4, 90),
                  {},    true};
  const WebpCodec webp(80.0f);
  return codecOf(format).encode(std::move(image), {0.7f, webp, false});
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A frame as any worker could write it: a type, a length, and as much of
// the payload as it likes, ending in `sequence`.
void rawFrame(int fd, std::uint8_t type, std::uint64_t announced, const std::string& body,
              std::uint64_t sequence = kSequence) {
  Bytes frame = {type};
  // One byte of type and eight of length, in the host's byte order.
  frame.resize(9);
  std::memcpy(frame.data() + 1, &announced, 8);
  frame.insert(frame.end(), body.begin(), body.end());
  // The sequence number follows the body whatever length was announced, so 9 + body + 8 bytes go
  // out. An honest `announced` is therefore the body's length plus 8.
  frame.resize(frame.size() + 8);
  std::memcpy(frame.data() + frame.size() - 8, &sequence, 8);
  ASSERT_EQ(write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
}

// What readReply makes of what `worker` wrote before closing its end; the
// request asked for `source` (a 3 x 2 PNG unless given) as PNG.
ConversionReply replyTo(const std::function<void(int)>& worker, const Bytes& source = {}) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // Runs to its end on this thread before anything is read. Its end of the socket still blocks, so
  // a worker that wrote more than the buffer holds would hang here.
  worker(fds[1]);
  // Gives the reader an end of file after the last frame. With a `giveUp` that never says so, a
  // reply without a final answer would otherwise be waited for without end.
  close(fds[1]);
  // readReply uses only the sequence number and the target of the request; what it knows of the
  // source comes through expectReply, so `source` can keep its default.
  ConversionRequest request;
  request.sequence = kSequence;
  request.target = ImageFormat::png;
  const Bytes picture = source.empty() ? encoded(ImageFormat::png, 3, 2) : source;
  ConversionReply reply = readReply(fds[0], request,
                                    expectReply(picture, ImageFormat::png, request.target),
                                    [] { return false; });
  close(fds[0]);
  return reply;
}

// The kind tells where reading stopped: broken means a frame was refused for its type, length,
// sequence number or content, closed means the channel ended while more bytes were due.
TEST(WorkerProtocolTest, AReplyIsTakenOnlyInTurnWithinBoundsAndForItsRequest) {
  const Bytes png = encoded(ImageFormat::png, 3, 2);
  const PictureSize size{3, 2};
  struct Case {
    const char* name;
    std::function<void(int)> worker;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"the size, then the converted picture",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         sendConverted(fd, kSequence, png);
       },
       Kind::converted},
      {"the size, then a failure",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         sendFailure(fd, kSequence, "no");
       },
       Kind::failed},
      {"a failure before any size", [&](int fd) { sendFailure(fd, kSequence, "no"); },
       Kind::failed},
      {"a failure as long as may be",
       [&](int fd) {
         // 4096 + 8 = 4104 bytes is exactly the bound of a failure frame. The next case announces
         // 4105 and sends far less, yet must be broken and not closed: it is refused on its
         // length, before the payload is read.
         rawFrame(fd, kFailedFrame, kMaxFailureText + 8, std::string(kMaxFailureText, 'x'));
       },
       Kind::failed},
      {"a failure longer than may be",
       [&](int fd) { rawFrame(fd, kFailedFrame, kMaxFailureText + 9, "x"); }, Kind::broken},
      {"two sizes",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         // A size frame has a bound only while no size has been taken, so the second is refused by
         // its type.
         sendPictureSize(fd, kSequence, size);
       },
       Kind::broken},
      {"converted bytes before the size", [&](int fd) { sendConverted(fd, kSequence, png); },
       Kind::broken},
      {"a size for another request", [&](int fd) { sendPictureSize(fd, kSequence - 1, size); },
       Kind::broken},
      {"a picture for another request",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         sendConverted(fd, kSequence + 1, png);
       },
       Kind::broken},
      {"a failure for another request", [&](int fd) { sendFailure(fd, 0, "no"); }, Kind::broken},
      {"a picture of another format",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         // The size is right and the bytes are a whole picture, so only the walk as the target
         // format can refuse them.
         sendConverted(fd, kSequence, encoded(ImageFormat::gif, 3, 2));
       },
       Kind::broken},
      {"a picture of another size",
       [&](int fd) {
         sendPictureSize(fd, kSequence, {2, 3});
         sendConverted(fd, kSequence, png);
       },
       Kind::broken},
      {"a size of no pixels",
       [&](int fd) {
         sendPictureSize(fd, kSequence, {0, 5});
       },
       Kind::broken},
      {"a size beyond the decoders' limits",
       [&](int fd) {
         sendPictureSize(fd, kSequence, {16385, 1});
       },
       Kind::broken},
      {"a size frame of the wrong length", [&](int fd) { rawFrame(fd, kSizeFrame, 12, "abcd"); },
       Kind::broken},
      {"a frame of no known type", [&](int fd) { rawFrame(fd, 'Z', 8, ""); }, Kind::broken},
      {"a frame with no room for its sequence number",
       [&](int fd) {
         // The length's low byte is 2 and the rest are zero. Two bytes pass the failure frame's
         // upper bound, so the check for at least 8 bytes must catch them before the sequence
         // number is read from the payload's end.
         const std::uint8_t header[9] = {kFailedFrame, 2};
         ASSERT_EQ(write(fd, header, 9), 9);
         ASSERT_EQ(write(fd, "ab", 2), 2);
       },
       Kind::broken},
      {"4 GiB announced, and nothing sent",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         rawFrame(fd, kConvertedFrame, std::uint64_t{4} << 30, "");
       },
       Kind::broken},
      {"converted bytes beyond the bound of their size",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         // Encodes the picture again as replyTo does. The bound depends on the source's length, so
         // both encodings must come out equally long.
         const std::uint64_t bound =
             expectReply(encoded(ImageFormat::png, 3, 2), ImageFormat::png, ImageFormat::png)
                 .maxConverted;
         // bound + 8 is the longest payload allowed, so this is one byte too many.
         rawFrame(fd, kConvertedFrame, bound + 9, "");
       },
       Kind::broken},
      {"a picture of the source's size turned", [&](int fd) { sendPictureSize(fd, kSequence, {2, 3}); },
       Kind::broken},
      {"a picture with bytes after its end",
       [&](int fd) {
         sendPictureSize(fd, kSequence, size);
         Bytes longer = png;
         // One byte more stays far within the bound, so the refusal has to come from walking the
         // picture to its end.
         longer.push_back(0);
         sendConverted(fd, kSequence, longer);
       },
       Kind::broken},
      {"nothing", [](int) {}, Kind::closed},
      {"a frame cut short", [&](int fd) { rawFrame(fd, kFailedFrame, 100, "short"); },
       Kind::closed},
  };
  for (const Case& c : cases) {
    const ConversionReply reply = replyTo(c.worker);
    EXPECT_EQ(reply.kind, c.kind) << c.name;
    if (c.kind == Kind::converted) EXPECT_EQ(reply.converted, png) << c.name;
  }
  // sendFailure cuts 9000 bytes to 4096, so a long description still arrives as a failure and not
  // as a broken reply.
  EXPECT_EQ(replyTo([](int fd) { sendFailure(fd, kSequence, std::string(9000, 'y')); }).failure,
            std::string(kMaxFailureText, 'y'));
}

// The source's header decides what a reply may be: a JPEG's may come back
// turned by its orientation; a source without a readable header gets no
// size believed, only a failure.
TEST(WorkerProtocolTest, TheSourcesHeaderDecidesTheSizeAndTheBound) {
  const Bytes jpeg = encoded(ImageFormat::jpeg, 3, 2);
  const Bytes turned = encoded(ImageFormat::png, 2, 3);
  const auto sizeThenPicture = [](PictureSize size, const Bytes& picture) {
    // Captures copies, since `size` is gone once the outer call has returned.
    return [=](int fd) {
      sendPictureSize(fd, kSequence, size);
      sendConverted(fd, kSequence, picture);
    };
  };
  EXPECT_EQ(replyTo(sizeThenPicture({2, 3}, turned), jpeg).kind, Kind::converted);
  EXPECT_EQ(replyTo(sizeThenPicture({3, 2}, encoded(ImageFormat::png, 3, 2)), jpeg).kind,
            Kind::converted);
  const Bytes unreadable = {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  EXPECT_EQ(replyTo(sizeThenPicture({2, 3}, turned), unreadable).kind, Kind::broken);
  EXPECT_EQ(replyTo([](int fd) { sendFailure(fd, kSequence, "no"); }, unreadable).kind,
            Kind::failed);
  // The bound: the pixels at the target's widest, framing, and a profile
  // no longer than the source.
  const ReplyExpectation small = expectReply(jpeg, ImageFormat::jpeg, ImageFormat::webp);
  // 3 * 2 pixels at 5 bytes, 65536 of framing and the JPEG's own length.
  EXPECT_EQ(small.maxConverted, maxEncodedSize({3, 2}, ImageFormat::webp, jpeg.size()));
  // Both sides above come from maxEncodedSize; this holds the result to a fixed figure.
  EXPECT_LT(small.maxConverted, std::uint64_t{1} << 20);
  EXPECT_EQ(small.pixels(), 6);
  EXPECT_EQ(expectReply(unreadable, ImageFormat::png, ImageFormat::webp).pixels(), 0);
}

TEST(WorkerProtocolTest, ARequestArrivesAsSent) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Every field differs from its default, so one that is not carried across shows up.
  const ConversionRequest sent{7, ImageFormat::gif, ImageFormat::jpeg, true, true, 0.5f, 75.0f};
  const Bytes picture = {1, 2, 3};
  ASSERT_EQ(sendRequest(fds[0], sent, picture, {}), ChannelStatus::done);
  const std::optional<ReceivedRequest> received = receiveRequest(fds[1]);
  ASSERT_TRUE(received);
  const ConversionRequest& got = received->request;
  EXPECT_EQ(std::tie(got.sequence, got.source, got.target, got.spareCores, got.normalize,
                     got.jpegQuality, got.webpQuality),
            std::tie(sent.sequence, sent.source, sent.target, sent.spareCores, sent.normalize,
                     sent.jpegQuality, sent.webpQuality));
  EXPECT_EQ(received->picture, picture);
  // A format this program does not know ends the worker's reading.
  Bytes head(20, 0);
  // Byte 9 is the target. The head has the full 20 bytes and a known source, 0, so only the
  // target's check can refuse it.
  head[9] = 4;
  ASSERT_EQ(sendFrame(fds[0], kRequestFrame, head, {}), ChannelStatus::done);
  // Must return before waiting for a picture frame: none was sent and the other end is still open.
  EXPECT_FALSE(receiveRequest(fds[1]));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tovrin
