/*
 * Starts small real programs, mostly /bin/sh scripts, through e2e::Child and checks that their
 * streams, exit status and inherited state are what the options asked for. Tests run over a table
 * pair a row struct with an empty fixture, a TEST_P body and an INSTANTIATE_TEST_SUITE_P list. The
 * usual path is to fill an Options, start the child, drive it if needed, call wait(patience), and
 * then compare the captured bytes, since the capture is complete once wait() has returned. The
 * signal and descriptor tests change this process's own state for a moment, so they set it before
 * the start and undo it right after.
 */
#include "testing/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this. The environment test walks it to work out what
// an inheriting child must print.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using e2e::Child;
using e2e::Kind;
using e2e::Options;

// Far longer than anything here takes: a slow machine must not fail these tests.
constexpr auto patience = 10s;

// The script goes in front of any arguments already in options, so those follow it and the shell
// sees them as $0, $1 and so on. Options is taken by value, so the caller's copy stays as it was.
Options shell(const std::string& script, Options options = {}) {
  options.args.insert(options.args.begin(), {"-c", script});
  return options;
}

// Starts the script under /bin/sh with the streams that options describes. The returned Child owns
// the running process, so a test that leaves early still ends it.
Child run_shell(const std::string& script, Options options = {}) {
  return Child::start("/bin/sh", shell(script, std::move(options)));
}

template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  // The name becomes part of the test's name, so GoogleTest needs it to be unique within its
  // table, not empty, and made of letters, digits and underscores.
  return info.param.name;
}

// Rows show as their names in failure messages and test lists.
template <typename Row>
requires requires(const Row& row) { row.name; }
// The requires clause keeps this template away from types without a name member. GoogleTest finds
// it by argument-dependent lookup, because the row types live in this same unnamed namespace.
std::ostream& operator<<(std::ostream& stream, const Row& row) { return stream << row.name; }

// --- terminals ------------------------------------------------------------------------

struct SizeRow {
  std::string name;
  // Columns come first here but rows come first in what stty prints, so {80, 24} is reported as
  // "24 80\n".
  e2e::WindowSize size;
  std::string reported;
};

class harness_window_size : public testing::TestWithParam<SizeRow> {};

TEST_P(harness_window_size, reaches_the_child) {
  Options options;
  options.out = {Kind::Terminal, GetParam().size};
  // stty asks the terminal on its standard input, so that is pointed at standard output, the
  // stream that was given the size.
  Child child = run_shell("stty size <&1", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(GetParam().reported, child.output()));
}

// The zero rows show that a missing dimension is passed on as it is rather than replaced by a
// default. 65535 is the most that the kernel's 16-bit size fields hold.
INSTANTIATE_TEST_SUITE_P(cases, harness_window_size,
                         testing::Values(SizeRow{"usual", {80, 24}, "24 80\n"},
                                         SizeRow{"one_cell", {1, 1}, "1 1\n"},
                                         SizeRow{"no_columns", {0, 24}, "24 0\n"},
                                         SizeRow{"no_rows", {300, 0}, "0 300\n"},
                                         SizeRow{"largest", {65535, 65535}, "65535 65535\n"}),
                         row_name<SizeRow>);

TEST(harness_terminal, output_bytes_pass_unchanged) {
  // The raw string leaves the escapes for the shell's printf to expand. The lone \n matters most:
  // a terminal with output processing on would turn it into \r\n.
  Child child = run_shell(R"(printf '\033[2J\033[1;1Hab\ncd\r\n\000\377\t\033[0m')");
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  // The s suffix keeps the bytes after the embedded NUL, where a plain literal would end.
  EXPECT_TRUE(e2e::same_bytes("\x1b[2J\x1b[1;1Hab\ncd\r\n\0\xff\t\x1b[0m"s, child.output()));
}

TEST(harness_terminal, resize_sends_sigwinch_with_the_new_size) {
  // The trap is set before "ready" is printed, so a resize sent after that line cannot come too
  // early. The sleep runs in the background because a shell puts off a trap until a foreground
  // command ends, while the wait builtin is interrupted at once.
  Child child = run_shell(R"(trap 'stty size <&1; exit 0' WINCH; echo ready; sleep 10 & wait)");
  ASSERT_TRUE(
      child.wait_for_output([](std::string_view out) { return out == "ready\n"; }, patience));
  // Given as columns then rows, so stty in the trap prints "30 100".
  child.resize({100, 30});
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("ready\n30 100\n", child.output()));
}

struct InputRow {
  std::string name;
  Kind kind;
};

class harness_input : public testing::TestWithParam<InputRow> {};

// Raw mode: no signal from ^C, no end of file from ^D, no \r to \n on the way in.
TEST_P(harness_input, bytes_reach_the_child_unchanged) {
  // Six bytes: a letter, ^C, ^D, a carriage return, an escape and another letter. A terminal in
  // its usual mode would act on the middle ones instead of passing them on.
  const std::string bytes =
      "a\x03\x04\r\x1b"
      "z";
  Options options;
  options.in.kind = GetParam().kind;
  // With a pipe for output, the input side is the only place where a terminal could alter the
  // bytes.
  options.out.kind = Kind::Pipe;
  // head -c 6 ends by itself after the sixth byte. That is needed because nothing here closes the
  // input, and ^D does not end it either.
  options.args = {"-c", std::to_string(bytes.size())};
  Child child = Child::start("/usr/bin/head", options);
  ASSERT_TRUE(child.write_input(bytes));
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(bytes, child.output()));
}

INSTANTIATE_TEST_SUITE_P(cases, harness_input,
                         testing::Values(InputRow{"terminal", Kind::Terminal},
                                         InputRow{"pipe", Kind::Pipe}),
                         row_name<InputRow>);

TEST(harness_input, closing_a_pipe_ends_the_childs_input) {
  Options options;
  options.in.kind = Kind::Pipe;
  Child child = Child::start("/bin/cat", options);
  ASSERT_TRUE(child.write_input("abc"));
  // The bytes come back while the input is still open, so the end of cat that follows is due to
  // close_input() and not to the write.
  ASSERT_TRUE(child.wait_for_output_size(3, patience));
  child.close_input();
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("abc", child.output()));
}

// Without care this process would die of SIGPIPE.
TEST(harness_input, writing_after_the_child_has_gone_fails_softly) {
  Options options;
  options.in.kind = Kind::Pipe;
  Child child = Child::start("/bin/true", options);
  // Once wait() has returned, the reading end in the child is gone, so the write below meets a
  // broken pipe for certain.
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_FALSE(child.write_input("late"));
  // A SIGPIPE that was blocked during the write but left pending would strike later, when the mask
  // is lifted. The test therefore looks for a pending one as well as for survival.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(harness_input, terminal_input_shares_the_output_terminal) {
  Options options;
  options.in.kind = Kind::Terminal;
  // $$ remains the main shell's pid inside $(...), so both links are read from that shell and not
  // from the substitution, whose own standard output is a pipe. Should they differ, nothing is
  // printed and the script's status is 1.
  Child child = run_shell(
      R"sh([ "$(readlink /proc/$$/fd/0)" = "$(readlink /proc/$$/fd/1)" ] && echo same)sh", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("same\n", child.output()));
}

// --- capture --------------------------------------------------------------------------

struct CaptureRow {
  std::string name;
  Kind kind;
};

// Shared by the capture tests and the same-as-output tests, so a kind added here is run by both.
const CaptureRow capture_rows[] = {
    {"terminal", Kind::Terminal}, {"pipe", Kind::Pipe}, {"file", Kind::File}};

class harness_capture : public testing::TestWithParam<CaptureRow> {};

// The child ends right after a write much larger than any pipe or pty buffer: wait()
// must still hand back every byte.
TEST_P(harness_capture, holds_everything_once_the_child_has_ended) {
  constexpr std::size_t size = 300000;
  Options options;
  options.out.kind = GetParam().kind;
  // A pipeline's status is that of its last command, so exit 0 here speaks for head and not for
  // yes, which loses its reader.
  Child child = run_shell("yes abcdefg | head -c " + std::to_string(size), options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  // Each line is 8 bytes, so 37500 of them make exactly 300000. The resize matters once size is no
  // multiple of 8, when head cuts the last line short.
  std::string expected;
  while (expected.size() < size) expected += "abcdefg\n";
  expected.resize(size);
  EXPECT_TRUE(e2e::same_bytes(expected, child.output()));
}

INSTANTIATE_TEST_SUITE_P(cases, harness_capture, testing::ValuesIn(capture_rows),
                         row_name<CaptureRow>);

TEST(harness_capture, standard_error_is_kept_apart) {
  Options options;
  options.err.kind = Kind::Terminal;
  // No newline or other separator is written, so a byte that strays into the other stream shows up
  // in the comparison.
  Child child = run_shell("printf out; printf err >&2", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("out", child.output()));
  EXPECT_TRUE(e2e::same_bytes("err", child.error_output()));
}

// Standard error on standard output's own open file description: one stream, in the order
// written, whatever standard output is.
class harness_same_as_output : public testing::TestWithParam<CaptureRow> {};

TEST_P(harness_same_as_output, interleaves_in_the_order_written) {
  Options options;
  options.out.kind = GetParam().kind;
  options.err.kind = Kind::SameAsOutput;
  // The letters alternate between the two streams, so separate buffers or pipes would break the
  // order "abcd". The d appears only if both descriptors link to the same target; otherwise the
  // script also ends with status 1.
  Child child = run_shell(
      R"sh(printf a; printf b >&2; printf c
[ "$(readlink /proc/$$/fd/1)" = "$(readlink /proc/$$/fd/2)" ] && printf d >&2)sh",
      options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("abcd", child.output()));
  // Everything went to output(), so nothing is reported a second time as error output.
  EXPECT_EQ(child.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(cases, harness_same_as_output, testing::ValuesIn(capture_rows),
                         row_name<CaptureRow>);

TEST(harness_same_as_output, is_for_standard_error_only) {
  // The first pass puts the kind on standard input, the second on standard output. Both are
  // refused with an exception.
  for (const bool input : {true, false}) {
    Options options;
    (input ? options.in : options.out).kind = Kind::SameAsOutput;
    EXPECT_THROW(Child::start("/bin/true", options), std::invalid_argument);
  }
}

// A reader that stops reading: far more than a terminal or pipe holds waits in a blocking
// write until reading resumes, and makes a nonblocking one fail.
struct PauseRow {
  std::string name;
  Kind kind;
  bool nonblocking;
  // The whole of standard error: the shell's line with head's exit status, 0 when the blocked
  // write finished and 1 when it failed.
  std::string error;
};

class harness_paused_reader : public testing::TestWithParam<PauseRow> {};

TEST_P(harness_paused_reader, holds_back_the_childs_writes) {
  constexpr std::size_t size = 300000;
  const PauseRow& row = GetParam();
  Options options;
  options.in.kind = Kind::Pipe;
  options.out.kind = row.kind;
  options.out.nonblocking = row.nonblocking;
  // The read holds head back until the test sends a line. head's own complaint is dropped, so
  // standard error carries nothing but the status line that the row expects.
  Child child = run_shell(
      "read x; head -c " + std::to_string(size) + " /dev/zero 2>/dev/null; echo status $? >&2",
      options);
  // Pausing comes before the "go" line: in the other order some of the output could be captured
  // before the reader stops.
  child.pause_output();
  child.write_input("go\n");
  // Gives the writer time to fill the terminal or pipe and then to block or fail there.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(child.output(), "");
  // A blocked head cannot have ended, so no status may have appeared. A nonblocking one may have
  // failed and reported already, so nothing is asserted for it.
  if (!row.nonblocking) {
    EXPECT_EQ(child.error_output(), "");
  }
  child.resume_output();
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(row.error, child.error_output()));
  // The nonblocking write failed once the buffer was full, so what arrives is a part of the 300000
  // bytes. How large a part depends on the buffer, hence the comparison with less-than.
  if (row.nonblocking) {
    EXPECT_LT(child.output().size(), size);
  } else {
    EXPECT_TRUE(e2e::same_bytes(std::string(size, '\0'), child.output()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, harness_paused_reader,
    testing::Values(PauseRow{"terminal", Kind::Terminal, false, "status 0\n"},
                    PauseRow{"pipe", Kind::Pipe, false, "status 0\n"},
                    PauseRow{"nonblocking_terminal", Kind::Terminal, true, "status 1\n"},
                    PauseRow{"nonblocking_pipe", Kind::Pipe, true, "status 1\n"}),
    row_name<PauseRow>);

TEST(harness_paused_reader, output_stays_still_while_a_writer_runs_on) {
  // exec replaces the shell with yes, so the signal sent below hits the writer itself.
  Child child = run_shell("exec yes", {});
  ASSERT_TRUE(child.wait_for_output_size(100000, patience));
  child.pause_output();
  // A copy taken after the pause, used both to show that nothing more arrives and as the base for
  // the 100000 further bytes expected after resuming.
  const std::string paused = child.output();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(child.output().size(), paused.size());
  child.resume_output();
  EXPECT_TRUE(child.wait_for_output_size(paused.size() + 100000, patience));
  child.pause_output();  // wait() reads on all the same
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(patience), e2e::killed_by(SIGTERM));
}

TEST(harness_capture, waits_end_with_the_stream) {
  // exec >&- closes the shell's standard output while the shell lives on for ten more seconds, so
  // the stream ends well before the process does.
  Child child = run_shell("sleep 0.1; printf abc; exec >&-; sleep 10");
  EXPECT_TRUE(child.wait_for_output_size(3, patience));
  const auto before = std::chrono::steady_clock::now();
  // The condition is never true, so the wait can end in two ways: the stream's end or the time
  // limit. Returning in under half of patience, 5 seconds, rules out the limit.
  EXPECT_FALSE(child.wait_for_output([](std::string_view) { return false; }, patience));
  EXPECT_LT(std::chrono::steady_clock::now() - before, patience / 2);
}

// --- what the child's streams are -----------------------------------------------------

struct KindRow {
  std::string name;
  int fd;
  Kind kind;
  // The word the script prints. For a device it is the path that the descriptor links to, such as
  // /dev/null.
  std::string seen;
};

class harness_stream_kind : public testing::TestWithParam<KindRow> {};

TEST_P(harness_stream_kind, reaches_the_child) {
  const KindRow& row = GetParam();
  const std::string n = std::to_string(row.fd);
  // The answer travels on a stream that is not under test, because the tested one may be closed,
  // full or discarded: standard output when descriptor 2 is tested, standard error otherwise.
  const std::string report = row.fd == 2 ? "1" : "2";
  // The order of the checks counts. A closed descriptor has no entry in /proc, so that comes
  // first; what is neither terminal, pipe nor regular file falls through to readlink, which names
  // the device.
  const std::string script = "f=/proc/$$/fd/" + n + "\n" +
                             "if [ ! -e $f ]; then k=closed\n"
                             "elif [ -t " +
                             n +
                             " ]; then k=terminal\n"
                             "elif [ -p $f ]; then k=pipe\n"
                             "elif [ -f $f ]; then k=file\n"
                             "else k=$(readlink $f); fi\n"
                             "echo $k >&" +
                             report;
  Options options;
  // Both start as pipes so that the reporting stream can be read; the row's kind then replaces the
  // one under test.
  options.out.kind = Kind::Pipe;
  options.err.kind = Kind::Pipe;
  (row.fd == 0 ? options.in : row.fd == 1 ? options.out : options.err).kind = row.kind;
  Child child = run_shell(script, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(
      e2e::same_bytes(row.seen + "\n", row.fd == 2 ? child.output() : child.error_output()));
}

INSTANTIATE_TEST_SUITE_P(cases, harness_stream_kind,
                         testing::Values(KindRow{"in_terminal", 0, Kind::Terminal, "terminal"},
                                         KindRow{"in_pipe", 0, Kind::Pipe, "pipe"},
                                         KindRow{"in_file", 0, Kind::File, "file"},
                                         KindRow{"in_dev_null", 0, Kind::DevNull, "/dev/null"},
                                         KindRow{"in_dev_full", 0, Kind::DevFull, "/dev/full"},
                                         KindRow{"in_closed", 0, Kind::Closed, "closed"},
                                         KindRow{"out_terminal", 1, Kind::Terminal, "terminal"},
                                         KindRow{"out_pipe", 1, Kind::Pipe, "pipe"},
                                         KindRow{"out_file", 1, Kind::File, "file"},
                                         KindRow{"out_dev_null", 1, Kind::DevNull, "/dev/null"},
                                         KindRow{"out_dev_full", 1, Kind::DevFull, "/dev/full"},
                                         KindRow{"out_closed", 1, Kind::Closed, "closed"},
                                         KindRow{"err_terminal", 2, Kind::Terminal, "terminal"},
                                         KindRow{"err_pipe", 2, Kind::Pipe, "pipe"},
                                         KindRow{"err_file", 2, Kind::File, "file"},
                                         KindRow{"err_dev_full", 2, Kind::DevFull, "/dev/full"},
                                         KindRow{"err_closed", 2, Kind::Closed, "closed"}),
                         row_name<KindRow>);

struct WriteRow {
  std::string name;
  Kind kind;
  // How /bin/echo ends when its output is of this kind.
  e2e::Exit exit;
  std::string error;
};

class harness_output_kind : public testing::TestWithParam<WriteRow> {};

TEST_P(harness_output_kind, decides_how_writes_end) {
  Options options;
  options.out.kind = GetParam().kind;
  options.args = {"hi"};
  // The program itself and not the shell's builtin, so the exit status and the "/bin/echo:" prefix
  // of the message come from the process under test.
  Child child = Child::start("/bin/echo", options);
  EXPECT_EQ(child.wait(patience), GetParam().exit);
  EXPECT_TRUE(e2e::same_bytes(GetParam().error, child.error_output()));
}

// A discarded write succeeds. A full device fails with ENOSPC and a closed descriptor with EBADF,
// and echo turns both into status 1 and a message.
INSTANTIATE_TEST_SUITE_P(
    cases, harness_output_kind,
    testing::Values(WriteRow{"dev_null", Kind::DevNull, e2e::exited_with(0), ""},
                    WriteRow{"dev_full", Kind::DevFull, e2e::exited_with(1),
                             "/bin/echo: write error: No space left on device\n"},
                    WriteRow{"closed", Kind::Closed, e2e::exited_with(1),
                             "/bin/echo: write error: Bad file descriptor\n"}),
    row_name<WriteRow>);

TEST(harness_output_kind, file_input_holds_its_contents) {
  const std::string contents = "line\n\0\xff"s;
  Options options;
  // The empty middle field is the window size, which a file does not use. cat stops at the end of
  // the file, so no close_input() is needed.
  options.in = {Kind::File, {}, contents};
  options.out.kind = Kind::Pipe;
  Child child = Child::start("/bin/cat", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(contents, child.output()));
}

// A lost reader: SIGPIPE by default, EPIPE where SIGPIPE is ignored, a hangup for a terminal.
struct ReaderRow {
  std::string name;
  Kind kind;
  std::string script;
  e2e::Exit exit;
  std::string error;
};

class harness_lost_reader : public testing::TestWithParam<ReaderRow> {};

TEST_P(harness_lost_reader, reaches_the_childs_next_write) {
  Options options;
  options.in.kind = Kind::Pipe;
  options.out.kind = GetParam().kind;
  // "ready" tells the test that the child is running, and the read keeps it from writing again
  // until the reader has been closed.
  Child child = run_shell("echo ready; read x; " + GetParam().script, options);
  ASSERT_TRUE(
      child.wait_for_output([](std::string_view out) { return out == "ready\n"; }, patience));
  // From here on the child has nobody to read its output. This comes before the "go" line so that
  // the next write is sure to meet the loss.
  child.close_output_reader();
  child.write_input("go\n");  // the hung-up shell may be gone already
  EXPECT_EQ(child.wait(patience), GetParam().exit);
  // What was captured before the reader closed is kept, and "again" never gets in.
  EXPECT_TRUE(e2e::same_bytes("ready\n", child.output()));
  EXPECT_TRUE(e2e::same_bytes(GetParam().error, child.error_output()));
}

// In the first row the shell's builtin echo takes the SIGPIPE, so the child itself dies. In the
// second /bin/echo inherits the ignored signal, sees the failed write and exits with 1, while the
// shell lives on to report that and exits with 0.
INSTANTIATE_TEST_SUITE_P(
    cases, harness_lost_reader,
    testing::Values(
        ReaderRow{"pipe", Kind::Pipe, "echo again", e2e::killed_by(SIGPIPE), ""},
        ReaderRow{"pipe_with_sigpipe_ignored", Kind::Pipe,
                  "trap '' PIPE; /bin/echo again; echo status $? >&2", e2e::exited_with(0),
                  "/bin/echo: write error: Broken pipe\nstatus 1\n"},
        ReaderRow{"terminal", Kind::Terminal, "echo again", e2e::killed_by(SIGHUP), ""}),
    row_name<ReaderRow>);

// O_NONBLOCK is set on the child's own open file description, for the streams that ask.
TEST(harness_stream_kind, nonblocking_reaches_only_the_streams_that_ask) {
  Options options;
  options.out.kind = Kind::Terminal;
  options.out.nonblocking = true;
  options.err.kind = Kind::Pipe;
  options.in.kind = Kind::Pipe;
  // fdinfo gives the flags in octal, and the leading 0 makes the shell read them so. 2048 is octal
  // 4000, the O_NONBLOCK bit: flags of 04002 are 2050, 2050 / 2048 is 1 and 1 % 2 is 1, while
  // flags of 02 give 0.
  Child child = run_shell(
      R"sh(for fd in 0 1 2; do
  flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd)
  printf '%d' $(( 0$flags / 2048 % 2 )) >&2
done)sh",
      options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  // One digit each for descriptors 0, 1 and 2: the terminal on standard output asked for it and
  // the two pipes did not.
  EXPECT_TRUE(e2e::same_bytes("010", child.error_output()));
}

// --- how the child ends ---------------------------------------------------------------

struct ExitRow {
  std::string name;
  std::string script;
  e2e::Exit exit;
};

class harness_exit : public testing::TestWithParam<ExitRow> {};

TEST_P(harness_exit, is_reported) {
  Child child = run_shell(GetParam().script);
  EXPECT_EQ(child.wait(patience), GetParam().exit);
}

// 255 is the largest status a process can hand on, since the system keeps 8 bits of it. The kill
// rows aim at $$, the shell itself, so the child ends by the signal and not with an exit code.
INSTANTIATE_TEST_SUITE_P(
    cases, harness_exit,
    testing::Values(ExitRow{"success", "exit 0", e2e::exited_with(0)},
                    ExitRow{"code", "exit 7", e2e::exited_with(7)},
                    ExitRow{"largest_code", "exit 255", e2e::exited_with(255)},
                    ExitRow{"terminated", "kill -TERM $$", e2e::killed_by(SIGTERM)},
                    ExitRow{"killed", "kill -KILL $$", e2e::killed_by(SIGKILL)}),
    row_name<ExitRow>);

TEST(harness_exit, signal_from_the_test_reaches_the_child) {
  // Run without a shell in between, so the signal goes straight to the process that is waited for.
  Child child = Child::start("/bin/sleep", {.args = {"10"}});
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(patience), e2e::killed_by(SIGTERM));
}

TEST(harness_exit, a_child_that_does_not_end_is_killed) {
  Child child = Child::start("/bin/sleep", {.args = {"10"}});
  const auto before = std::chrono::steady_clock::now();
  e2e::Exit expected = e2e::killed_by(SIGKILL);
  // The flag sets a child killed for running out of time apart from one that somebody else killed
  // with SIGKILL.
  expected.timed_out = true;
  EXPECT_EQ(child.wait(100ms), expected);
  // Well below the ten seconds of the sleep, so the child was cut short rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // A second wait() repeats the first result, timed_out included, although this time there is
  // nothing left to wait for.
  EXPECT_EQ(child.wait(patience), expected);
}

// True when the process has no stat file or is a zombie, which runs no more and just waits for its
// parent to collect it. The state letter follows the command name in brackets: in "1234 (sleep) Z
// 1" the ") " is at 11 and the Z at 13. A line without ") " counts as still there.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.find(") ");
  return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

// A background process keeps standard output open; wait() must neither hang on it nor
// leave it running.
TEST(harness_exit, leftovers_of_the_process_group_are_killed) {
  Options options;
  options.out.kind = Kind::Pipe;  // no terminal, so no hangup that would kill it anyway
  // The shell ends right after printing the sleep's pid, while the sleep holds the pipe open. A
  // wait() that relied on end of stream alone would last the full minute.
  Child child = run_shell("sleep 60 & echo $!", options);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  const std::string out = child.output();
  ASSERT_FALSE(out.empty());
  // stoi stops at the newline that ends the pid.
  const pid_t leftover = std::stoi(out);
  // The leftover is no child of this process, so its end cannot be waited for directly. It is
  // polled instead, for up to 5 seconds, as a killed process may take a moment to go.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_gone(leftover) && std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
  }
  EXPECT_TRUE(process_gone(leftover));
}

TEST(harness_exit, destroying_a_running_child_kills_and_reaps_it) {
  Child moved = Child::start("/bin/sleep", {.args = {"10"}});
  pid_t pid = 0;
  {
    // Moving hands the process over, so the end of this block destroys its owner. The emptied
    // object outlives the block and is destroyed when the test ends.
    Child child = std::move(moved);
    // Noted while the owner still exists, as the check after the block needs it.
    pid = child.pid();
    EXPECT_TRUE(child.running());
  }
  errno = 0;
  // ECHILD means that this pid is no longer a child of this process, so it was collected. A child
  // still running would give 0, and one killed but not collected would give its pid.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// --- what the child inherits ----------------------------------------------------------

enum class Treatment { None, Ignored, Blocked };

struct SignalRow {
  std::string name;
  int signo;
  // What this process does with the signal while it starts the child, as opposed to ignore_sigint,
  // which is a request made through the options.
  Treatment here;
  bool ignore_sigint;
  e2e::Exit exit;
  std::string output;
};

class harness_signal_state : public testing::TestWithParam<SignalRow> {};

// This process's dispositions and mask must not leak into the child.
TEST_P(harness_signal_state, starts_as_asked) {
  const SignalRow& row = GetParam();
  struct sigaction previous_action {};
  sigset_t previous_mask;
  // With a null new mask this just reads the current one. It is saved for all rows, so it can be
  // restored below without asking which row ran.
  pthread_sigmask(SIG_SETMASK, nullptr, &previous_mask);
  if (row.here == Treatment::Ignored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // previous_action is filled here and in no other case, which is why the restore below is tied
    // to the same condition.
    sigaction(row.signo, &ignore, &previous_action);
  } else if (row.here == Treatment::Blocked) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, row.signo);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }

  Options options;
  options.ignore_sigint = row.ignore_sigint;
  options.out.kind = Kind::Pipe;
  // sigabbrev_np gives the name without SIG, so SIGINT makes "kill -INT $$; echo alive". "alive"
  // appears if the shell survives its own signal, as it would with the signal ignored or still
  // blocked.
  Child child =
      run_shell("kill -" + std::string(sigabbrev_np(row.signo)) + " $$; echo alive", options);

  // The child has its state by now, so this process's own is put back before anything is asserted;
  // otherwise it would carry over into the tests that follow.
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (row.here == Treatment::Ignored) sigaction(row.signo, &previous_action, nullptr);
  EXPECT_EQ(child.wait(patience), row.exit);
  EXPECT_TRUE(e2e::same_bytes(row.output, child.output()));
}

// The rows marked "here" expect death by the signal just as the plain row does. Ignoring SIGINT
// works through the option alone.
INSTANTIATE_TEST_SUITE_P(
    cases, harness_signal_state,
    testing::Values(SignalRow{"sigint", SIGINT, Treatment::None, false, e2e::killed_by(SIGINT), ""},
                    SignalRow{"sigint_ignored_by_option", SIGINT, Treatment::None, true,
                              e2e::exited_with(0), "alive\n"},
                    SignalRow{"sigint_ignored_here", SIGINT, Treatment::Ignored, false,
                              e2e::killed_by(SIGINT), ""},
                    SignalRow{"sigpipe_ignored_here", SIGPIPE, Treatment::Ignored, false,
                              e2e::killed_by(SIGPIPE), ""},
                    SignalRow{"sigterm_blocked_here", SIGTERM, Treatment::Blocked, false,
                              e2e::killed_by(SIGTERM), ""}),
    row_name<SignalRow>);

// As ulimit shows it: the address space in KiB.
std::string soft_limit_here(int resource, rlim_t unit) {
  rlimit limit{};
  getrlimit(resource, &limit);
  // Infinity is checked before dividing, since the quotient would be a meaningless large number.
  // The unit turns bytes into what ulimit prints: 1 for a plain count, 1024 for KiB.
  return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur / unit);
}

TEST(harness_limits, reach_the_child_as_soft_and_hard_limits) {
  Options options;
  options.open_files_limit = 64;
  // 1 << 30 is 1073741824 bytes, which ulimit -v shows as 1048576 KiB.
  options.address_space_limit = rlim_t{1} << 30;
  options.out.kind = Kind::Pipe;
  // One option value sets both limits, so the soft (-S) and hard (-H) figures must agree.
  Child child = run_shell("ulimit -Sn; ulimit -Hn; ulimit -Sv; ulimit -Hv", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("64\n64\n1048576\n1048576\n", child.output()));
}

TEST(harness_limits, are_inherited_when_not_set) {
  Options options;
  options.out.kind = Kind::Pipe;
  Child child = run_shell("ulimit -Sn; ulimit -Sv", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(
      soft_limit_here(RLIMIT_NOFILE, 1) + "\n" + soft_limit_here(RLIMIT_AS, 1024) + "\n",
      child.output()));
}

// Descriptors this process leaves open without close-on-exec stay out of the child.
TEST(harness_descriptors, only_the_standard_streams_are_open) {
  // F_DUPFD picks the lowest free descriptor from 100 up and leaves close-on-exec off, so a plain
  // exec would pass it on. Had open() failed, the result would be -1 and the assertion below would
  // stop the test.
  const int leaked = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 100);
  ASSERT_GE(leaked, 100);
  Options options;
  options.out.kind = Kind::Pipe;
  Child child = run_shell("ls /proc/$$/fd", options);
  // Closed after the start, because it has to be open at the moment the child is made.
  close(leaked);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("0\n1\n2\n", child.output()));
}

struct EnvironmentRow {
  std::string name;
  bool inherit;
  // Applied in order: a value sets the variable, an empty string sets it to nothing, and nullopt
  // removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // "*" stands for this process's environment, "PATH" for the base environment, "SANITIZERS"
  // for the sanitizer settings in it.
  std::vector<std::string> expected;
};

// PATH must be set in this process, as the result of getenv is used without a check.
std::string path_entry() { return "PATH="s + std::getenv("PATH"); }

// The sanitizer settings that a sanitized build passes on, as env prints them.
std::string sanitizer_entries() {
  std::string entries;
  // The order of the names is the order in which the child must print them. A variable that is not
  // set is left out, while one set to an empty value still gives a line.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) entries += name + "="s + value + "\n";
  }
  return entries;
}

class harness_environment : public testing::TestWithParam<EnvironmentRow> {};

TEST_P(harness_environment, is_built_as_asked) {
  Options options;
  options.inherit_environment = GetParam().inherit;
  options.env = GetParam().env;
  options.out.kind = Kind::Pipe;
  // env is run directly because a shell may add variables of its own. It prints the entries in the
  // order they are stored, so the comparison covers their order too.
  Child child = Child::start("/usr/bin/env", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  std::string expected;
  for (const std::string& line : GetParam().expected) {
    if (line == "*") {
      // Takes this process's entries in their own order, so additions are expected after all the
      // inherited ones.
      for (char** entry = environ; *entry != nullptr; ++entry) expected += *entry + "\n"s;
    } else {
      // The base environment is more than PATH: sanitizer settings found in this process follow
      // it.
      if (line == "PATH") {
        expected += path_entry() + "\n" + sanitizer_entries();
      } else if (line == "SANITIZERS") {
        expected += sanitizer_entries();
      } else {
        expected += line + "\n";
      }
    }
  }
  EXPECT_TRUE(e2e::same_bytes(expected, child.output()));
}

// In "replaced_and_unset" the second A takes the place of the first, so A=3 still comes before
// B=2. PATH is removed by nullopt, while the sanitizer settings stay.
INSTANTIATE_TEST_SUITE_P(
    cases, harness_environment,
    testing::Values(EnvironmentRow{"only_path", false, {}, {"PATH"}},
                    EnvironmentRow{"added",
                                   false,
                                   {{"TERM", "xterm"}, {"EMPTY", ""}},
                                   {"PATH", "TERM=xterm", "EMPTY="}},
                    EnvironmentRow{"replaced_and_unset",
                                   false,
                                   {{"A", "1"}, {"B", "2"}, {"A", "3"}, {"PATH", std::nullopt}},
                                   {"SANITIZERS", "A=3", "B=2"}},
                    EnvironmentRow{"any_bytes", false, {{"V", "\xff\n=x"}}, {"PATH", "V=\xff\n=x"}},
                    EnvironmentRow{"inherited", true, {{"E2E_ADDED", "x"}}, {"*", "E2E_ADDED=x"}}),
    row_name<EnvironmentRow>);

TEST(harness_arguments, pass_any_bytes_unchanged) {
  Options options;
  options.out.kind = Kind::Pipe;
  // After -c and the script, "name" becomes $0 and the rest "$@". printf repeats its format for
  // each argument, so the empty one shows as <> and "two words" stays in one pair of brackets.
  options.args = {"-c", R"(printf '<%s>' "$0" "$@")", "name", "", "\xff\xfe", "two words", "-"};
  Child child = Child::start("/bin/sh", options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes("<name><><\xff\xfe><two words><->", child.output()));
}

struct Argv0Row {
  std::string name;
  std::string program;
  std::optional<std::string> argv0;
  // The first argument as the child finds it: argv0 where the row sets one, otherwise the program
  // as it was given.
  std::string first;
};

class harness_argv0 : public testing::TestWithParam<Argv0Row> {};

TEST_P(harness_argv0, is_what_the_child_sees) {
  Options options;
  options.out.kind = Kind::Pipe;
  options.argv0 = GetParam().argv0;
  // cat prints its own command line, in which the kernel ends each argument with a NUL.
  options.args = {"/proc/self/cmdline"};
  Child child = Child::start(GetParam().program, options);
  EXPECT_EQ(child.wait(patience), e2e::exited_with(0));
  EXPECT_TRUE(e2e::same_bytes(GetParam().first + "\0/proc/self/cmdline\0"s, child.output()));
}

// "cat" is found by its name, yet the child sees "cat" and not the path. An empty argv0 differs
// from none: it is passed on as an empty first argument.
INSTANTIATE_TEST_SUITE_P(cases, harness_argv0,
                         testing::Values(Argv0Row{"program_path", "/bin/cat", std::nullopt,
                                                  "/bin/cat"},
                                         Argv0Row{"program_name", "cat", std::nullopt, "cat"},
                                         Argv0Row{"chosen", "/bin/cat", "renamed", "renamed"},
                                         Argv0Row{"empty", "/bin/cat", "", ""}),
                         row_name<Argv0Row>);

struct StartFailureRow {
  std::string name;
  std::string program;
  // The errno value that the exception must carry.
  int error;
};

class harness_start_failure : public testing::TestWithParam<StartFailureRow> {};

TEST_P(harness_start_failure, is_thrown) {
  try {
    // The program never runs, so the failure has to come back from start() itself. If start()
    // returns, the next line records a failure, since a missing exception would otherwise go
    // unnoticed.
    Child::start(GetParam().program, {});
    ADD_FAILURE() << "started " << GetParam().program;
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), GetParam().error) << error.what();
  }
}

// A name without a slash is searched for and fails with the same error as a missing path. A file
// without execute permission and a directory both exist, so they give EACCES.
INSTANTIATE_TEST_SUITE_P(
    cases, harness_start_failure,
    testing::Values(StartFailureRow{"missing_path", "/nonexistent/program", ENOENT},
                    StartFailureRow{"missing_name", "no-such-program-e2e", ENOENT},
                    StartFailureRow{"not_executable", "/etc/passwd", EACCES},
                    StartFailureRow{"directory", "/tmp", EACCES}),
    row_name<StartFailureRow>);

TEST(harness_start_failure, nul_bytes_are_refused) {
  // Arguments and environment entries reach a program as C strings, so "a\0b" would arrive cut
  // down to "a". Refusing it avoids that silent loss.
  EXPECT_THROW(Child::start("/bin/true", {.args = {"a\0b"s}}), std::invalid_argument);
  EXPECT_THROW(Child::start("/bin/true", {.env = {{"A", "a\0b"s}}}), std::invalid_argument);
}

// --- failure messages -----------------------------------------------------------------

struct DifferenceRow {
  std::string name;
  std::string expected;
  std::string actual;
  // The full text expected, or an empty string when the two sides are equal.
  std::string message;
};

class harness_first_difference : public testing::TestWithParam<DifferenceRow> {};

TEST_P(harness_first_difference, describes_where_and_around) {
  EXPECT_EQ(e2e::first_difference(GetParam().expected, GetParam().actual), GetParam().message);
}

// At most 16 bytes are shown on either side of the difference, with dots where more was cut off.
// In "long_context" 30 dots and 15 equal characters put it at byte 45, and the 16 bytes before it
// begin with the last dot. The "before" line is left out at byte 0, and a side that has run out
// shows (end).
INSTANTIATE_TEST_SUITE_P(
    cases, harness_first_difference,
    testing::Values(DifferenceRow{"equal", "a\0b"s, "a\0b"s, ""},
                    DifferenceRow{"first_byte", "abc", "xbc",
                                  "differ at byte 0 (expected 3 bytes, actual 3 bytes)\n"
                                  "  expected: \"abc\"\n"
                                  "  actual:   \"xbc\""},
                    DifferenceRow{"escapes", "\x1b[1;1H\n\"\\\0"s, "\x1b[1;2H\n\"\\\xff",
                                  "differ at byte 4 (expected 10 bytes, actual 10 bytes)\n"
                                  "  before:   \"\\x1b[1;\"\n"
                                  "  expected: \"1H\\n\\\"\\\\\\x00\"\n"
                                  "  actual:   \"2H\\n\\\"\\\\\\xff\""},
                    DifferenceRow{"actual_shorter", "abcdef", "abc",
                                  "differ at byte 3 (expected 6 bytes, actual 3 bytes)\n"
                                  "  before:   \"abc\"\n"
                                  "  expected: \"def\"\n"
                                  "  actual:   (end)"},
                    DifferenceRow{"actual_longer", "abc", "abc\r\n",
                                  "differ at byte 3 (expected 3 bytes, actual 5 bytes)\n"
                                  "  before:   \"abc\"\n"
                                  "  expected: (end)\n"
                                  "  actual:   \"\\r\\n\""},
                    DifferenceRow{"long_context", std::string(30, '.') + "0123456789abcdefXYZ",
                                  std::string(30, '.') + "0123456789abcdeXXYZ",
                                  "differ at byte 45 (expected 49 bytes, actual 49 bytes)\n"
                                  "  before:   ...\".0123456789abcde\"\n"
                                  "  expected: \"fXYZ\"\n"
                                  "  actual:   \"XXYZ\""},
                    DifferenceRow{"long_tail", "#" + std::string(40, 'a'),
                                  "%" + std::string(40, 'a'),
                                  "differ at byte 0 (expected 41 bytes, actual 41 bytes)\n"
                                  "  expected: \"#aaaaaaaaaaaaaaa\"...\n"
                                  "  actual:   \"%aaaaaaaaaaaaaaa\"..."}),
    row_name<DifferenceRow>);

TEST(harness_first_difference, is_the_message_of_same_bytes) {
  EXPECT_TRUE(e2e::same_bytes("a\0b"s, "a\0b"s));
  // Kept in a variable so that both its verdict and its message can be checked.
  const testing::AssertionResult result = e2e::same_bytes("a\0b"s, "a\0c"s);
  EXPECT_FALSE(result);
  EXPECT_EQ(std::string(result.message()), e2e::first_difference("a\0b"s, "a\0c"s));
}

}  // namespace
