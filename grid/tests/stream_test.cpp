#include "grid/stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "grid/sink.hpp"

namespace {

// A stream on one end of a packet socket: every write() arrives as one packet, so the test
// sees the writes themselves, not just the bytes.
class StreamWrites : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
    const int size = 1 << 20;
    ::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(ends_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    stream_ = std::make_unique<grid::Stream>(ends_[0]);
  }
  void TearDown() override {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }

  // The writes that reached the other end so far.
  std::vector<std::string> writes() {
    std::vector<std::string> received;
    std::string packet(1 << 16, '\0');
    for (;;) {
      const ssize_t n = ::recv(ends_[1], packet.data(), packet.size(), MSG_DONTWAIT);
      if (n < 0) break;
      received.emplace_back(packet.data(), static_cast<std::size_t>(n));
    }
    return received;
  }

  bool write(const std::string& piece) {
    std::lock_guard hold(stream_->lock());
    return stream_->write(piece);
  }

  int ends_[2];
  std::unique_ptr<grid::Stream> stream_;
};

const std::string a10(10, 'a');
const std::string b1000(1000, 'b');

TEST_F(StreamWrites, PiecesThatFitWaitForAFlush) {
  EXPECT_TRUE(write(a10));
  EXPECT_TRUE(write("xyz"));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  EXPECT_TRUE(stream_->flush());
  EXPECT_EQ(writes(), std::vector<std::string>{a10 + "xyz"});
  EXPECT_TRUE(stream_->flush());
  EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(StreamWrites, TheBufferFillsToExactly1024Bytes) {
  const std::string c14(14, 'c');
  EXPECT_TRUE(write(a10));
  EXPECT_TRUE(write(b1000));
  EXPECT_TRUE(write(c14));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  EXPECT_TRUE(write("d"));
  EXPECT_EQ(writes(), std::vector<std::string>{a10 + b1000 + c14});
  EXPECT_EQ(stream_->buffered(), 1u);
}

TEST_F(StreamWrites, APieceThatOverflowsWritesTheBufferFirst) {
  const std::string c30(30, 'c');
  EXPECT_TRUE(write(b1000));
  EXPECT_TRUE(write(c30));
  EXPECT_EQ(writes(), std::vector<std::string>{b1000});
  EXPECT_EQ(stream_->buffered(), 30u);
}

TEST_F(StreamWrites, LongPiecesGoStraightThrough) {
  const std::string long_piece(2000, 'L');
  const std::string exact(1024, 'E');
  EXPECT_TRUE(write(a10));
  EXPECT_TRUE(write(long_piece));
  EXPECT_EQ(writes(), (std::vector<std::string>{a10, long_piece}));
  EXPECT_EQ(stream_->buffered(), 0u);
  // 1024 bytes fit an empty buffer, so they are kept.
  EXPECT_TRUE(write(exact));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  EXPECT_TRUE(write(exact));
  EXPECT_EQ(writes(), (std::vector<std::string>{exact, exact}));
}

TEST_F(StreamWrites, ABufferEndingInALineBreakIsWrittenOutFirst) {
  EXPECT_TRUE(write("line\n"));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  EXPECT_TRUE(write("next"));
  EXPECT_EQ(writes(), std::vector<std::string>{"line\n"});
  EXPECT_TRUE(write("\n"));
  EXPECT_TRUE(write(""));
  EXPECT_EQ(writes(), std::vector<std::string>{"next\n"});
}

TEST(Stream, AFailedWriteIsReported) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  grid::Stream stream(full);
  std::lock_guard hold(stream.lock());
  EXPECT_TRUE(stream.write("fits"));
  EXPECT_FALSE(stream.failed());
  EXPECT_FALSE(stream.flush());
  EXPECT_EQ(stream.error(), ENOSPC);
  EXPECT_FALSE(stream.write(std::string(2000, 'x')));
  ::close(full);
}

TEST(Sinks, NumbersAreOnePieceEach) {
  struct Case {
    std::uint64_t value;
    std::string text;
  };
  for (const Case& c : {Case{0, "0"}, Case{9, "9"}, Case{10, "10"}, Case{99, "99"},
                        Case{100, "100"}, Case{255, "255"}, Case{256, "256"},
                        Case{18446744073709551615u, "18446744073709551615"}}) {
    grid::FailingSink sink(1);
    EXPECT_TRUE(grid::write_number(sink, c.value));
    EXPECT_EQ(sink.text, c.text);
    EXPECT_EQ(sink.writes, 1u);
  }
}

TEST(Sinks, AFailingSinkFailsFromItsChosenWriteOn) {
  grid::FailingSink sink(2);
  EXPECT_TRUE(sink.write("a"));
  EXPECT_TRUE(sink.write("b"));
  EXPECT_FALSE(sink.write("c"));
  EXPECT_FALSE(sink.write("d"));
  EXPECT_EQ(sink.text, "ab");
  EXPECT_EQ(sink.writes, 4u);
}

}  // namespace
