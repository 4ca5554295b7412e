/*
 * Checks how grid::Stream groups pieces into writes, and how the sinks from testing/sinks.hpp do
 * the same. The StreamWrites tests write into one end of a socket pair and drain the other between
 * steps, so an expectation covers just the writes since the previous drain. The Stream tests use
 * descriptors that refuse or delay data. The Sinks tests compare pieces handed over together with
 * the same pieces written singly, mostly through e2e::ChunkSink, which an earlier test holds to
 * the stream's own behaviour.
 */
#include "grid/stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "grid/sink.hpp"
#include "testing/sinks.hpp"

namespace {

// A stream on one end of a packet socket: every write() arrives as one packet, so the test
// sees the writes themselves, not just the bytes.
class StreamWrites : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
    // A test writes before it reads, on one thread, so the socket has to hold all its packets; the
    // random pieces alone come to roughly 100 kB.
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
    // recv cuts off whatever part of a packet does not fit, so this must exceed the longest piece
    // written here, 2199 bytes.
    std::string packet(1 << 16, '\0');
    for (;;) {
      const ssize_t n = ::recv(ends_[1], packet.data(), packet.size(), MSG_DONTWAIT);
      // With MSG_DONTWAIT an empty queue gives -1 instead of waiting. The packets read are gone,
      // so the next call starts afresh.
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
  // Nothing is buffered any more, and a flush then sends no packet at all, not even an empty one.
  EXPECT_TRUE(stream_->flush());
  EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(StreamWrites, TheBufferFillsToExactly1024Bytes) {
  const std::string c14(14, 'c');
  EXPECT_TRUE(write(a10));
  EXPECT_TRUE(write(b1000));
  // 10 + 1000 + 14 = 1024 bytes fill the buffer to the brim without a write; only the next byte
  // pushes them out.
  EXPECT_TRUE(write(c14));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  EXPECT_TRUE(write("d"));
  EXPECT_EQ(writes(), std::vector<std::string>{a10 + b1000 + c14});
  EXPECT_EQ(stream_->buffered(), 1u);
}

TEST_F(StreamWrites, APieceThatOverflowsWritesTheBufferFirst) {
  const std::string c30(30, 'c');
  EXPECT_TRUE(write(b1000));
  // 1000 + 30 is more than 1024. The piece is not split to use the 24 free bytes: the 1000 go out
  // alone and the 30 stay.
  EXPECT_TRUE(write(c30));
  EXPECT_EQ(writes(), std::vector<std::string>{b1000});
  EXPECT_EQ(stream_->buffered(), 30u);
}

TEST_F(StreamWrites, LongPiecesGoStraightThrough) {
  const std::string long_piece(2000, 'L');
  const std::string exact(1024, 'E');
  EXPECT_TRUE(write(a10));
  // Too long for even an empty buffer. The 10 bytes held go first, which keeps the order, then the
  // piece as a write of its own.
  EXPECT_TRUE(write(long_piece));
  EXPECT_EQ(writes(), (std::vector<std::string>{a10, long_piece}));
  EXPECT_EQ(stream_->buffered(), 0u);
  // 1024 bytes fit an empty buffer, so they are kept.
  EXPECT_TRUE(write(exact));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  // The same piece now meets a full buffer. Both copies go out: after the buffer is written, a
  // piece of the full 1024 bytes follows directly instead of being kept.
  EXPECT_TRUE(write(exact));
  EXPECT_EQ(writes(), (std::vector<std::string>{exact, exact}));
}

TEST_F(StreamWrites, ABufferEndingInALineBreakIsWrittenOutFirst) {
  EXPECT_TRUE(write("line\n"));
  EXPECT_EQ(writes(), std::vector<std::string>{});
  EXPECT_TRUE(write("next"));
  EXPECT_EQ(writes(), std::vector<std::string>{"line\n"});
  EXPECT_TRUE(write("\n"));
  // Even an empty piece sets off the write of a buffer that ends in a line break.
  EXPECT_TRUE(write(""));
  EXPECT_EQ(writes(), std::vector<std::string>{"next\n"});
}

// Short pieces, a line break now and then, and now and then one longer than the buffer.
std::vector<std::string> random_pieces(unsigned seed, std::size_t count) {
  // The standard fixes the sequence of mt19937, so a seed gives the same pieces on each run.
  std::mt19937 random(seed);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < count; ++i) {
    // About one piece in 50 has 900 to 2199 bytes, on both sides of the 1024 that fit; the others
    // have 0 to 39, so empty ones occur.
    const std::size_t size = random() % 50 == 0 ? 900 + random() % 1300 : random() % 40;
    std::string piece(size, static_cast<char>('a' + i % 26));
    if (size > 0 && random() % 10 == 0) piece.back() = '\n';
    pieces.push_back(piece);
  }
  return pieces;
}

TEST_F(StreamWrites, AChunkSinkMakesTheSameWrites) {
  e2e::ChunkSink chunks(grid::stream_buffer_size);
  for (const std::string& piece : random_pieces(7, 2000)) {
    ASSERT_TRUE(write(piece));
    ASSERT_TRUE(chunks.write(piece));
  }
  // Equal lists mean equal boundaries, not just equal bytes. What neither side has written yet is
  // compared by its size.
  EXPECT_EQ(writes(), chunks.chunks);
  EXPECT_EQ(stream_->buffered(), chunks.pending().size());
}

TEST(Stream, AFailedWriteIsReported) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  grid::Stream stream(full);
  std::lock_guard hold(stream.lock());
  // Only buffered, so the full device goes unnoticed until the flush.
  EXPECT_TRUE(stream.write("fits"));
  EXPECT_FALSE(stream.failed());
  EXPECT_FALSE(stream.flush());
  EXPECT_EQ(stream.error(), ENOSPC);
  EXPECT_FALSE(stream.write(std::string(2000, 'x')));
  ::close(full);
}

// A reader that pauses now and then behind a non-blocking pipe of one page: the stream waits
// until the pipe takes more, and every byte arrives once, in order.
TEST(Stream, WaitsWhileANonBlockingDescriptorIsFull) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Only the writing end is non-blocking: the reader's read() still waits for data, and returns 0
  // once that end is closed.
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::string received;
  std::thread reader([&] {
    char chunk[3000];
    for (int round = 0;; ++round) {
      // Pauses in rounds 0, 20, 40 and so on, while some 300 kB are on their way through the small
      // pipe.
      if (round % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  std::string sent;
  {
    grid::Stream stream(ends[1]);
    std::lock_guard hold(stream.lock());
    for (const std::string& piece : random_pieces(11, 6000)) {
      ASSERT_TRUE(stream.write(piece));
      sent += piece;
    }
    EXPECT_TRUE(stream.flush());
    EXPECT_FALSE(stream.failed());
  }
  ::close(ends[1]);
  // The writing end must be closed before this, or the reader would wait for more data forever.
  // After the join, received can be read here.
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(Sinks, NumbersAreOnePieceEach) {
  struct Case {
    std::uint64_t value;
    std::string text;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{9, "9"}, Case{10, "10"}, Case{99, "99"}, Case{100, "100"},
        Case{255, "255"}, Case{256, "256"}, Case{18446744073709551615u, "18446744073709551615"}}) {
    // Takes one write and refuses the second, so a number sent in two pieces would fail.
    e2e::FailingSink sink(1);
    EXPECT_TRUE(grid::write_number(sink, c.value));
    EXPECT_EQ(sink.text, c.text);
    EXPECT_EQ(sink.writes, 1u);
  }
}

// Pieces written together and one by one, into sinks with room of their own (with a buffer
// of the given size, holding some bytes already) and without.
struct PiecesCase {
  std::string text;
  // The offset in text behind each piece, never decreasing and ending at the size of text: {33,
  // 36, 40} means pieces of 33, 3 and 4 bytes. A repeated offset is an empty piece.
  std::vector<std::uint8_t> ends;
};

const PiecesCase pieces_cases[] = {
    {"\x1b[48;2;255;94;99;38;2;110;64;170m\u2580\x1b[0m", {33, 36, 40}},
    {"\x1b[48;2;7;0;12m", {7, 8, 9, 10, 11, 13, 14}},
    {"abc", {0, 1, 1, 3, 3}},  // empty pieces too
    {"", {0}},
};

std::vector<std::string> chunks_of(const e2e::ChunkSink& sink) {
  std::vector<std::string> chunks = sink.chunks;
  // The bytes still held are added even when there are none, so the last entry is always the
  // pending part.
  chunks.emplace_back(sink.pending());
  return chunks;
}

TEST(Sinks, PiecesWrittenTogetherLeaveASinkWithRoomAsOneByOne) {
  for (const PiecesCase& c : pieces_cases) {
    for (const std::size_t buffer : {4u, 16u, 64u, 1024u}) {
      // From an empty buffer through a full one to a first piece one byte too long for it.
      for (std::size_t held = 0; held <= buffer + 1; ++held) {
        e2e::ChunkSink together(buffer), one_by_one(buffer);
        for (e2e::ChunkSink* sink : {&together, &one_by_one}) sink->write(std::string(held, '.'));
        ASSERT_TRUE(together.write_pieces(c.text, c.ends));
        // start takes the end of the piece just written before i moves on: {33, 36, 40} gives 33
        // bytes from 0, 3 from 33 and 4 from 36.
        for (std::size_t i = 0, start = 0; i < c.ends.size(); start = c.ends[i++])
          ASSERT_TRUE(one_by_one.write(std::string_view(c.text).substr(start, c.ends[i] - start)));
        EXPECT_EQ(chunks_of(together), chunks_of(one_by_one))
            << c.text << " into " << buffer << " bytes holding " << held;
      }
    }
  }
}

TEST(Sinks, PiecesWrittenTogetherFailAsOneByOne) {
  const PiecesCase& c = pieces_cases[0];
  for (std::size_t failing = 0; failing < 3; ++failing) {
    for (std::size_t held = 0; held < 64; ++held) {
      e2e::ChunkSink together(64, failing), one_by_one(64, failing);
      bool together_wrote = true, one_by_one_wrote = true;
      for (int round = 0; round < 4; ++round) {
        // The flag and the && stop each side at its first failed write, for the later rounds too.
        together_wrote = together_wrote && together.write(std::string(held, '.')) &&
                         together.write_pieces(c.text, c.ends);
        one_by_one_wrote = one_by_one_wrote && one_by_one.write(std::string(held, '.'));
        for (std::size_t i = 0, start = 0; one_by_one_wrote && i < c.ends.size();
             start = c.ends[i++])
          one_by_one_wrote = one_by_one.write(c.text.substr(start, c.ends[i] - start));
      }
      EXPECT_EQ(together_wrote, one_by_one_wrote) << failing << ", " << held;
      EXPECT_EQ(together.chunks, one_by_one.chunks) << failing << ", " << held;
    }
  }
}

TEST(Sinks, PiecesGoOneByOneIntoASinkWithoutRoom) {
  e2e::PieceSink pieces;
  const PiecesCase& c = pieces_cases[2];
  ASSERT_TRUE(pieces.write_pieces(c.text, c.ends));
  EXPECT_EQ(pieces.pieces, (std::vector<std::string>{"", "a", "", "bc", ""}));
  EXPECT_TRUE(pieces.room().empty());
  // Five pieces, of which the first fail_at succeed. With 3, the pieces "", "a" and "" pass and
  // the fourth is refused: four writes counted, and the text is "a".
  for (std::size_t fail_at = 0; fail_at <= 5; ++fail_at) {
    e2e::FailingSink sink(fail_at);
    EXPECT_EQ(sink.write_pieces(c.text, c.ends), fail_at == 5);
    EXPECT_EQ(sink.writes, std::min<std::size_t>(fail_at + 1, 5));
    EXPECT_EQ(sink.text, c.text.substr(0, fail_at == 0 ? 0 : c.ends[fail_at - 1]));
  }
}

TEST(Sinks, BytesCopiedIntoTheRoomCountAsWritten) {
  e2e::ChunkSink sink(8);
  ASSERT_TRUE(sink.write("ab"));
  const std::span<char> room = sink.room();
  ASSERT_EQ(room.size(), 6u);
  std::memcpy(room.data(), "cdef", 4);
  // advance takes the position behind the last byte copied, not a count: 2 + 4 bytes are now held
  // and 2 of the 8 are free.
  sink.advance(room.data() + 4);
  EXPECT_EQ(sink.room().size(), 2u);
  ASSERT_TRUE(sink.write("ghi"));
  EXPECT_EQ(chunks_of(sink), (std::vector<std::string>{"abcdef", "ghi"}));
  // A buffer ending in a line break has to go out before the next piece, which bytes copied
  // straight behind it would bypass.
  ASSERT_TRUE(sink.write("\n"));
  EXPECT_TRUE(sink.room().empty()) << "a line break takes the room away";
}

TEST(Sinks, AFailingSinkFailsFromItsChosenWriteOn) {
  e2e::FailingSink sink(2);
  EXPECT_TRUE(sink.write("a"));
  EXPECT_TRUE(sink.write("b"));
  EXPECT_FALSE(sink.write("c"));
  EXPECT_FALSE(sink.write("d"));
  EXPECT_EQ(sink.text, "ab");
  // Refused writes are counted as well, but leave no text.
  EXPECT_EQ(sink.writes, 4u);
}

}  // namespace
