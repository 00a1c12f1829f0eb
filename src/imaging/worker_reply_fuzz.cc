// libFuzzer target: arbitrary bytes as a conversion worker's answer to one
// request for a 16 x 16 JPEG source, through the run's reading and
// checking of replies. The first byte picks the target format; the rest is
// what the worker sends before it closes its channel.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/worker_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace tovrin;
  if (size < 1) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // More than libFuzzer's inputs: the whole reply is in the socket at once.
  const int room = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  if (size > 1 && write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  close(fds[1]);
  ConversionRequest request;
  request.sequence = 1;
  request.target = static_cast<ImageFormat>(data[0] % 4);
  const SourceHeader source{ImageFormat::jpeg, {16, 16}, true};
  const ReplyExpectation expected{source, maxEncodedSize(source.size, request.target, 4096)};
  const ConversionReply reply = readReply(fds[0], request, expected, [] { return false; });
  close(fds[0]);
  if (reply.kind == ConversionReply::Kind::failed && reply.failure.size() > kMaxFailureText)
    std::abort();
  if (reply.kind == ConversionReply::Kind::converted &&
      stillPictureSize(reply.converted, request.target) != source.size)
    std::abort();
  return 0;
}
