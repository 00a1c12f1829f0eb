#include "platform/frame_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace tovrin {
namespace {

class FrameChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  void closeWriter() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(FrameChannelTest, AFrameArrivesWhole) {
  const Bytes head = {1, 2};
  const Bytes body(3 << 20, 7);  // more than the socket buffers hold
  std::thread sender([&] { EXPECT_EQ(sendFrame(fds_[1], 'C', head, body), ChannelStatus::done); });
  Frame frame;
  EXPECT_EQ(receiveFrame(fds_[0], frame), ChannelStatus::done);
  sender.join();
  EXPECT_EQ(frame.type, 'C');
  ASSERT_EQ(frame.payload.size(), head.size() + body.size());
  EXPECT_EQ(Bytes(frame.payload.begin(), frame.payload.begin() + 2), head);
  EXPECT_EQ(frame.payload.back(), 7);
}

// A payload longer than the room taken ahead grows to its announced length
// and no further: the buffer never doubles past it.
TEST_F(FrameChannelTest, ALongPayloadTakesNoMoreRoomThanItsLength) {
  const Bytes body((std::size_t{64} << 20) + (std::size_t{5} << 20) + 3, 9);
  std::thread sender([&] { EXPECT_EQ(sendFrame(fds_[1], 'R', {}, body), ChannelStatus::done); });
  Frame frame;
  EXPECT_EQ(receiveFrame(fds_[0], frame), ChannelStatus::done);
  sender.join();
  EXPECT_EQ(frame.payload.size(), body.size());
  EXPECT_EQ(frame.payload.capacity(), body.size());
}

// Headers that announce more than is sent, or more than any frame may hold.
TEST_F(FrameChannelTest, ABrokenFrameIsClosed) {
  const std::pair<std::uint64_t, size_t> cases[] = {
      {kMaxFramePayload + 1, 0},  // too long: refused before any byte of it
      {100, 10},                  // cut short by the peer's end
  };
  for (const auto& [announced, sent] : cases) {
    TearDown();
    SetUp();
    std::uint8_t header[9] = {'R'};
    std::memcpy(header + 1, &announced, sizeof announced);
    ASSERT_EQ(write(fds_[1], header, sizeof header), 9);
    const Bytes some(sent, 1);
    ASSERT_EQ(write(fds_[1], some.data(), some.size()), static_cast<ssize_t>(sent));
    closeWriter();
    Frame frame;
    EXPECT_EQ(receiveFrame(fds_[0], frame), ChannelStatus::closed) << announced;
  }
}

TEST_F(FrameChannelTest, AWaitEndsWhenGivenUp) {
  fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  int asked = 0;
  Frame frame;
  EXPECT_EQ(receiveFrame(fds_[0], frame, [&] { return ++asked > 3; }), ChannelStatus::givenUp);
  const Bytes big(8 << 20, 0);  // the peer never reads
  asked = 0;
  EXPECT_EQ(sendFrame(fds_[0], 'C', {}, big, [&] { return ++asked > 3; }),
            ChannelStatus::givenUp);
}

TEST_F(FrameChannelTest, SendingToAClosedPeerRaisesNoSignal) {
  close(fds_[0]);
  fds_[0] = -1;
  EXPECT_EQ(sendFrame(fds_[1], 'C', {}, Bytes(10, 0)), ChannelStatus::closed);
}

}  // namespace
}  // namespace tovrin
