// The console's input on POSIX systems: bytes, from a stream that may be
// non-blocking.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_platform.h"

namespace quandrel::console::system_console {

int next_byte(std::FILE* input) { return getc_unlocked(input); }

bool wait_if_it_would_block(std::FILE* input, int error) {
    if (error != EAGAIN && error != EWOULDBLOCK) return false;
    // A non-blocking input: wait until there is something to read.
    pollfd readable{::fileno(input), POLLIN, 0};
    return !(readable.fd >= 0 && ::poll(&readable, 1, -1) < 0 && errno != EINTR);
}

// A terminal hands over bytes, as any other input does.
bool reads_a_console(const std::FILE*) { return false; }

console_read read_console_line(char*, std::size_t, typed_line&) { return console_read::failed; }

}  // namespace quandrel::console::system_console
