// Loaded into a program with LD_PRELOAD, refuses its memory on request, as a system that has
// run out would. Only "large" requests count: those of at least REFUSE_ALLOC_SIZE bytes
// (default 1024), made after this library's constructor has run, so that the dynamic loader
// and the start-up of the libraries before it are never refused. Counting starts at 1.
//
//   REFUSE_ALLOC_AT=n    refuse the n-th large request and every later large one (ENOMEM);
//                        smaller requests are always granted.
//   REFUSE_ALLOC_LOG=f   append a line "ordinal size written refused" to the file f for every
//                        large request, where written is the number of bytes that the program
//                        had written to standard output when it made the request and refused
//                        is 0 or 1.
//
// The library's own code is safe on any thread and in a signal handler: atomics, the stack and
// system calls; no allocation, no lock, no stdio. Granted requests go on to the C library's own
// allocator, whose free releases them. Standard output's bytes are counted in write.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

std::atomic<bool> armed{false};
std::size_t large_size = 1024;
std::uint64_t refuse_from = 0;  // 0: nothing is refused
int log_fd = -1;
std::atomic<std::uint64_t> large_requests{0};
std::atomic<std::uint64_t> written_out{0};

// Digits only; anything else, or nothing, gives fallback.
std::uint64_t number_from(const char* name, std::uint64_t fallback) {
  const char* text = ::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::uint64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return fallback;
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  return value;
}

__attribute__((constructor)) void arm() {
  large_size = static_cast<std::size_t>(number_from("REFUSE_ALLOC_SIZE", 1024));
  refuse_from = number_from("REFUSE_ALLOC_AT", 0);
  if (const char* path = ::getenv("REFUSE_ALLOC_LOG"); path != nullptr && *path != '\0')
    log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  armed.store(true, std::memory_order_release);
}

char* put_number(char* at, std::uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

void log_request(std::uint64_t ordinal, std::size_t size, bool refused) {
  char line[80];
  char* at = put_number(line, ordinal);
  *at++ = ' ';
  at = put_number(at, size);
  *at++ = ' ';
  at = put_number(at, written_out.load());
  *at++ = ' ';
  *at++ = refused ? '1' : '0';
  *at++ = '\n';
  // One write to a file opened for appending: lines of two threads never mix.
  [[maybe_unused]] const long ignored =
      ::syscall(SYS_write, log_fd, line, static_cast<std::size_t>(at - line));
}

// Whether a request of size bytes is refused; counts it when it is large.
bool refused(std::size_t size) {
  if (size < large_size || !armed.load(std::memory_order_acquire)) return false;
  const std::uint64_t ordinal = large_requests.fetch_add(1) + 1;
  const bool refuse = refuse_from != 0 && ordinal >= refuse_from;
  if (log_fd >= 0) log_request(ordinal, size, refuse);
  return refuse;
}

void* refuse() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return refused(size) ? refuse() : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  std::size_t total;
  if (!__builtin_mul_overflow(count, size, &total) && refused(total)) return refuse();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  // A size of 0 with a pointer frees it.
  if ((pointer == nullptr || size != 0) && refused(size)) return refuse();
  return __libc_realloc(pointer, size);
}

void* reallocarray(void* pointer, std::size_t count, std::size_t size) {
  std::size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return refuse();
  return realloc(pointer, total);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return refused(size) ? refuse() : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return refused(size) ? refuse() : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  if (refused(size)) return ENOMEM;
  const int saved = errno;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  errno = saved;
  *result = pointer;
  return 0;
}

void* valloc(std::size_t size) { return refused(size) ? refuse() : __libc_valloc(size); }

void* pvalloc(std::size_t size) { return refused(size) ? refuse() : __libc_pvalloc(size); }

// Counts what reaches standard output, for the log.
ssize_t write(int fd, const void* data, std::size_t size) {
  const long result = ::syscall(SYS_write, fd, data, size);
  if (fd == STDOUT_FILENO && result > 0) written_out.fetch_add(static_cast<std::uint64_t>(result));
  return result;
}

}  // extern "C"
