// For each program at three terminal sizes: what a generation and a frame cost, against the
// floor of the frame, the write() calls that standard output's stream makes for it. The frame
// is what the frame loop does under the stream's lock: the real renderer into a grid::Stream
// on /dev/null, then the write-out of what the buffer still holds. The floor replays the same
// number of writes of the same sizes to /dev/null, that last one included, in the same run.
//
//   perf_table [--budget=SECONDS] [--generations=N] [--only=NAME]
//
// --budget is the time spent measuring each row (0: one round), --generations the number of
// generations that bring each grid from its program's start to a realistic state, --only
// keeps the programs whose name holds NAME.
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cyclic/render.hpp"
#include "cyclic/start.hpp"
#include "cyclic/step.hpp"
#include "grid/matrice.hpp"
#include "grid/screen.hpp"
#include "grid/stream.hpp"
#include "heat/render.hpp"
#include "heat/start.hpp"
#include "heat/step.hpp"
#include "life/render.hpp"
#include "life/step.hpp"
#include "seeded/start.hpp"

// Every heap allocation of the process is counted, so that a row can report the peak of the
// heap while a frame is drawn and a generation computed, and how many allocations that took.
// The C library's allocator is replaced, since the grid's cells come from malloc and the rest
// from operator new, which takes its memory from malloc too.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* memory);
}

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> allocation_count{0};

void* counted(void* memory) {
  if (memory == nullptr) return nullptr;
  const std::size_t live = live_bytes += malloc_usable_size(memory);
  std::size_t peak = peak_bytes.load();
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
  }
  ++allocation_count;
  return memory;
}

void uncounted(void* memory) {
  if (memory != nullptr) live_bytes -= malloc_usable_size(memory);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* memory, std::size_t size) {
  const std::size_t before = memory == nullptr ? 0 : malloc_usable_size(memory);
  void* moved = __libc_realloc(memory, size);
  if (moved == nullptr) return nullptr;  // memory, if any, is still there
  live_bytes -= before;
  return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  void* aligned = counted(__libc_memalign(alignment, size));
  if (aligned == nullptr) return ENOMEM;
  *memory = aligned;
  return 0;
}
void free(void* memory) {
  uncounted(memory);
  __libc_free(memory);
}
}

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double budget = 0.5;
  int generations = 300;
  std::string only;  // the programs whose name holds it
};

struct TextSize {
  std::uint64_t columns;
  std::uint64_t rows;
};

constexpr TextSize sizes[] = {{80, 24}, {250, 70}, {1000, 300}};

// One program as its main puts it together: its start-up, renderer, step and frame period.
template <typename Cell>
struct Program {
  std::string name;
  std::function<grid::Matrice<Cell>(TextSize)> start;
  std::function<bool(const grid::Matrice<Cell>&, grid::Sink&)> fmt;
  void (*tempsp1)(grid::Matrice<Cell>&);
  std::chrono::nanoseconds period;
};

struct Row {
  std::string name;
  TextSize size;
  double step_ns = 0;   // one generation
  double frame_ns = 0;  // one frame into the stream, under its lock
  double floor_ns = 0;  // the frame's writes replayed
  std::uint64_t bytes = 0;
  std::size_t writes = 0;
  std::uint64_t cells = 0;
  std::size_t cell_size = 0;
  std::size_t peak = 0;         // heap bytes while a frame and a generation run
  std::size_t allocations = 0;  // during one frame and one generation
  std::chrono::nanoseconds period{0};
};

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "perf_table: %s\n", message.c_str());
  std::exit(1);
}

double nanoseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One frame as the frame loop takes it: the renderer and the write-out of the buffer at its
// end, within one hold of the lock.
template <typename Cell>
bool draw(const Program<Cell>& program, const grid::Matrice<Cell>& grid, grid::Stream& out) {
  std::lock_guard hold(out.lock());
  return program.fmt(grid, static_cast<grid::Sink&>(out)) && out.flush();
}

// Counts the bytes of a frame without keeping them.
class CountingSink final : public grid::Sink {
 public:
  CountingSink() { start_over(); }
  std::uint64_t count() const { return counted_ + static_cast<std::uint64_t>(next_ - buffer_); }

 private:
  bool write_slow(std::string_view piece) override {
    counted_ += static_cast<std::uint64_t>(next_ - buffer_) + piece.size();
    start_over();
    return true;
  }
  void start_over() {
    next_ = buffer_;
    end_ = buffer_ + sizeof buffer_;
  }
  std::uint64_t counted_ = 0;
  char buffer_[4096];
};

template <typename Cell>
std::uint64_t frame_bytes(const Program<Cell>& program, const grid::Matrice<Cell>& grid) {
  CountingSink sink;
  program.fmt(grid, sink);
  return sink.count();
}

// The sizes of the write() calls that the stream makes for one frame, its write-out at the end
// included: the frame is drawn into a stream on a packet socket, where every write() arrives
// as one packet. Each frame starts on an empty buffer, as the one before it was written out.
template <typename Cell>
std::vector<std::size_t> frame_writes(const Program<Cell>& program, const grid::Matrice<Cell>& grid,
                                      std::uint64_t bytes) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) stop("no socket pair");
  std::vector<std::size_t> packets;
  std::thread reader([&packets, end = ends[1]] {
    std::vector<char> packet(1 << 16);
    for (ssize_t n; (n = ::recv(end, packet.data(), packet.size(), 0)) > 0;)
      packets.push_back(static_cast<std::size_t>(n));
  });
  {
    grid::Stream out(ends[0]);
    if (!draw(program, grid, out)) stop("a frame failed on the socket");
  }
  ::shutdown(ends[0], SHUT_WR);
  reader.join();
  ::close(ends[0]);
  ::close(ends[1]);
  std::uint64_t sum = 0;
  for (const std::size_t size : packets) sum += size;
  if (sum != bytes) stop("the frame's writes do not add up to its bytes");
  return packets;
}

double replay_ns(int fd, const std::vector<std::size_t>& writes) {
  static char bytes[grid::stream_buffer_size];
  const auto start = Clock::now();
  for (const std::size_t size : writes) {
    if (::write(fd, bytes, size) != static_cast<ssize_t>(size)) stop("cannot write /dev/null");
  }
  return nanoseconds_since(start);
}

// Rounds of one frame, one generation and one replay of the floor, until the budget is spent;
// each figure is the median of its rounds. Every generation starts from the same state.
template <typename Cell>
void measure_times(const Program<Cell>& program, const grid::Matrice<Cell>& grid,
                   const std::vector<std::size_t>& writes, double budget, Row& row) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) stop("cannot open /dev/null");
  grid::Stream out(null);
  grid::Matrice<Cell> scratch = grid.clone();
  std::vector<double> frames, steps, floors;
  const auto start = Clock::now();
  do {
    auto begin = Clock::now();
    if (!draw(program, grid, out)) stop("a frame failed on /dev/null");
    frames.push_back(nanoseconds_since(begin));
    std::copy_n(grid.tableau.data(), grid.tableau.size(), scratch.tableau.data());
    begin = Clock::now();
    program.tempsp1(scratch);
    steps.push_back(nanoseconds_since(begin));
    floors.push_back(replay_ns(null, writes));
  } while (nanoseconds_since(start) < budget * 1e9 || frames.size() < 3);
  ::close(null);
  row.frame_ns = median(frames);
  row.step_ns = median(steps);
  row.floor_ns = median(floors);
}

// The heap's peak over the grid itself, one frame and one generation.
template <typename Cell>
void measure_memory(const Program<Cell>& program, const grid::Matrice<Cell>& grid, Row& row) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) stop("cannot open /dev/null");
  grid::Stream out(null);
  const std::size_t base = live_bytes;
  peak_bytes = base;
  {
    grid::Matrice<Cell> copy = grid.clone();
    const std::size_t before = allocation_count;
    if (!draw(program, copy, out)) stop("a frame failed on /dev/null");
    program.tempsp1(copy);
    row.allocations = allocation_count - before;
  }
  row.peak = peak_bytes - base;
  ::close(null);
}

template <typename Cell>
Row measure(const Program<Cell>& program, TextSize size, const Options& options) {
  grid::Matrice<Cell> grid = program.start(size);
  for (int generation = 0; generation < options.generations; ++generation) program.tempsp1(grid);
  Row row{program.name, size};
  row.cells = grid.tableau.size();
  row.cell_size = sizeof(Cell);
  row.period = program.period;
  row.bytes = frame_bytes(program, grid);
  const std::vector<std::size_t> writes = frame_writes(program, grid, row.bytes);
  row.writes = writes.size();
  measure_times(program, grid, writes, options.budget, row);
  measure_memory(program, grid, row);
  return row;
}

constexpr double mebibyte = 1024.0 * 1024.0;

void print_header() {
  std::printf("%-31s %10s %9s %9s %10s %6s %9s %10s %6s %7s %8s %8s %6s\n", "program", "size",
              "step", "frame", "bytes", "writes", "floor", "frame+step", "ratio", "period", "peak",
              "limit", "allocs");
  std::printf("%-31s %10s %9s %9s %10s %6s %9s %10s %6s %7s %8s %8s %6s\n", "", "text cells",
              "ns/cell", "ns/glyph", "per frame", "", "us", "us", "", "%", "MiB", "MiB", "");
}

void print_row(const Row& row) {
  const double glyphs = static_cast<double>(row.size.columns * row.size.rows);
  const double total = row.frame_ns + row.step_ns;
  const std::string size = std::to_string(row.size.columns) + "x" + std::to_string(row.size.rows);
  std::string period = "-";
  if (row.period.count() > 0)
    period = std::to_string(100.0 * total / static_cast<double>(row.period.count())).substr(0, 5);
  const double limit = 2.0 * static_cast<double>(row.cells * row.cell_size) + 2.0 * mebibyte;
  std::printf("%-31s %10s %9.2f %9.2f %10llu %6zu %9.1f %10.1f %6.2f %7s %8.2f %8.2f %6zu\n",
              row.name.c_str(), size.c_str(), row.step_ns / static_cast<double>(row.cells),
              row.frame_ns / glyphs, static_cast<unsigned long long>(row.bytes), row.writes,
              row.floor_ns / 1e3, total / 1e3, total / row.floor_ns, period.c_str(),
              static_cast<double>(row.peak) / mebibyte, limit / mebibyte, row.allocations);
}

// How far the cost per cell strays across the sizes of one program: largest over smallest.
void print_spread(const std::vector<Row>& rows) {
  double step_low = 1e300, step_high = 0, frame_low = 1e300, frame_high = 0;
  for (const Row& row : rows) {
    const double step = row.step_ns / static_cast<double>(row.cells);
    const double frame = row.frame_ns / static_cast<double>(row.size.columns * row.size.rows);
    step_low = std::min(step_low, step), step_high = std::max(step_high, step);
    frame_low = std::min(frame_low, frame), frame_high = std::max(frame_high, frame);
  }
  std::printf("%-31s %10s %9.2f %9.2f   (largest over smallest per cell)\n", "", "spread",
              step_high / step_low, frame_high / frame_low);
}

template <typename Cell>
void run(const Program<Cell>& program, const Options& options) {
  if (program.name.find(options.only) == std::string::npos) return;
  std::vector<Row> rows;
  for (const TextSize size : sizes) {
    rows.push_back(measure(program, size, options));
    print_row(rows.back());
    std::fflush(stdout);
  }
  print_spread(rows);
}

grid::TerminalSize terminal(TextSize size) {
  return {static_cast<std::uint16_t>(size.columns), static_cast<std::uint16_t>(size.rows)};
}

// The cyclic build's grid as `quelmar-cyclic 4 x` starts it: four states, random.
grid::Matrice<std::uint8_t> cyclic_start(TextSize size) {
  return cyclic::start(terminal(size), {"quelmar-cyclic", "4", "x"});
}

// Colours as they are on a terminal that announces 24-bit colour, or one that does not.
bool truecolor_frame(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
  return cyclic::fmt(grid, sink, {true, true});
}
bool basic_frame(const grid::Matrice<std::uint8_t>& grid, grid::Sink& sink) {
  return cyclic::fmt(grid, sink, {true, false});
}

void run_all(const Options& options) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // A random start under a small limit, where the cells share few values; under a million,
  // where they hardly share any; and near 2^60, where no sum can overflow yet although the
  // cells take almost every bit.
  for (const std::string limit : {"100", "1000000", "1152921504606846976", "1500000000000000000"}) {
    run(Program<std::uint64_t>{"brivasto " + limit + " x",
                               [limit](TextSize size) {
                                 return heat::start(terminal(size), {"brivasto", limit, "x"});
                               },
                               heat::fmt, heat::tempsp1, nanoseconds(0)},
        options);
  }
  run(Program<std::uint8_t>{"quelmar-cyclic 24-bit", cyclic_start, truecolor_frame, cyclic::tempsp1,
                            cyclic::frame_period},
      options);
  run(Program<std::uint8_t>{"quelmar-cyclic basic", cyclic_start, basic_frame, cyclic::tempsp1,
                            cyclic::frame_period},
      options);
  run(Program<std::uint8_t>{"quelmar-seeded 24-bit",
                            [](TextSize size) { return seeded::start(terminal(size)); },
                            truecolor_frame, cyclic::tempsp1, seeded::frame_period},
      options);
  run(Program<bool>{"quelmar-life",
                    [](TextSize size) {
                      return grid::Matrice<bool>(size.columns, size.rows, false);
                    },
                    life::fmt, life::tempsp1, milliseconds(70)},
      options);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--budget="))
      options.budget = std::atof(argv[i] + std::strlen("--budget="));
    else if (argument.starts_with("--generations="))
      options.generations = std::atoi(argv[i] + std::strlen("--generations="));
    else if (argument.starts_with("--only="))
      options.only = argument.substr(std::strlen("--only="));
    else
      stop("usage: perf_table [--budget=SECONDS] [--generations=N] [--only=NAME]");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::printf(
      "cores: %u; %d generations from each start; floor: the frame's write() calls "
      "replayed on /dev/null\n",
      std::thread::hardware_concurrency(), options.generations);
  print_header();
  run_all(options);
}
