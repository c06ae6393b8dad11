// The console's output on POSIX systems: bytes, to a descriptor.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_platform.h"

namespace quandrel::console::system_console {

std::intptr_t output_handle_of(std::FILE* stream) { return ::fileno(stream); }

written write_output(std::intptr_t handle, const char* bytes, std::size_t size, bool) {
    const int output = static_cast<int>(handle);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(output, bytes + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking output that is full: wait until it takes more.
            pollfd writable{output, POLLOUT, 0};
            if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return {.taken = size, .failed = true};
    }
    return {.taken = size, .failed = false};
}

}  // namespace quandrel::console::system_console
