#pragma once
// Whether a fast renderer leaves every kind of sink exactly as a straightforward one does.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "grid/sink.hpp"
#include "grid/stream.hpp"
#include "testing/sinks.hpp"

namespace e2e {

using Draw = std::function<bool(grid::Sink&)>;

// Where to look hardest: the bytes standard output's buffer already holds, the write-outs
// from which the stream fails, and the single writes at which a failing sink fails.
struct OutputCases {
  std::vector<std::size_t> held;
  std::vector<std::size_t> failing_write_outs;
  std::vector<std::size_t> failing_writes;
};

inline std::vector<std::string> chunks_of(const e2e::ChunkSink& sink) {
  std::vector<std::string> chunks = sink.chunks;
  chunks.emplace_back(sink.pending());
  return chunks;
}

// The same bytes, pieces, write() calls of standard output's stream and failures.
inline void expect_same_output(const Draw& draw, const Draw& expected, const std::string& label,
                               const OutputCases& cases) {
  e2e::StringSink text, expected_text;
  ASSERT_TRUE(draw(text) && expected(expected_text)) << label;
  ASSERT_EQ(text.text, expected_text.text) << label;
  PieceSink pieces, expected_pieces;
  ASSERT_TRUE(draw(pieces) && expected(expected_pieces)) << label;
  ASSERT_EQ(pieces.pieces, expected_pieces.pieces) << label;
  for (const std::size_t held : cases.held) {
    for (const std::size_t failing : cases.failing_write_outs) {
      e2e::ChunkSink stream(grid::stream_buffer_size, failing);
      e2e::ChunkSink expected_stream(grid::stream_buffer_size, failing);
      stream.write(std::string(held, '.'));
      expected_stream.write(std::string(held, '.'));
      ASSERT_EQ(draw(stream), expected(expected_stream)) << label << ", holding " << held;
      ASSERT_EQ(chunks_of(stream), chunks_of(expected_stream)) << label << ", holding " << held;
    }
  }
  for (const std::size_t fail_at : cases.failing_writes) {
    e2e::FailingSink failing(fail_at), expected_failing(fail_at);
    ASSERT_EQ(draw(failing), expected(expected_failing)) << label << ", failing at " << fail_at;
    ASSERT_EQ(failing.text, expected_failing.text) << label << ", failing at " << fail_at;
    ASSERT_EQ(failing.writes, expected_failing.writes) << label << ", failing at " << fail_at;
  }
}

}  // namespace e2e
