// The process's surroundings on POSIX systems: descriptors and signals.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "console/console_platform.h"
#include "console/texts.h"

namespace quandrel::console::texts {
#if defined(__APPLE__)
const std::string_view banner = banner_on<platform_macos>.view();
#elif defined(__linux__)
const std::string_view banner = banner_on<platform_linux>.view();
#else
const std::string_view banner = banner_on<platform_posix>.view();
#endif
const bool has_windows_help_option = false;
}  // namespace quandrel::console::texts

namespace quandrel::console::system_console {
namespace {

constexpr std::array<int, 3> standard_descriptors{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

bool descriptor_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Which of the standard descriptors are closed, with one call where the
// system tells it of all three at once: Linux's poll answers POLLNVAL for a
// closed one, whatever the others are (elsewhere it may answer so for a
// device that is open).
std::array<bool, standard_descriptors.size()> closed_standard_descriptors() {
    std::array<bool, standard_descriptors.size()> closed{};
#if defined(__linux__)
    std::array<pollfd, standard_descriptors.size()> asked{};
    for (std::size_t i = 0; i < asked.size(); ++i) asked[i].fd = standard_descriptors[i];
    if (::poll(asked.data(), asked.size(), 0) >= 0) {
        for (std::size_t i = 0; i < asked.size(); ++i) {
            closed[i] = (asked[i].revents & POLLNVAL) != 0;
        }
        return closed;
    }
#endif
    for (std::size_t i = 0; i < closed.size(); ++i) {
        closed[i] = descriptor_closed(standard_descriptors[i]);
    }
    return closed;
}

// Nothing safe can be done without the standard descriptors, nor once one
// of them could not be taken from the image.
[[noreturn]] void give_up() { ::_exit(EXIT_FAILURE); }

void point_at_null_device(int fd) {
    const int null_device = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (null_device < 0 || ::dup2(null_device, fd) < 0) give_up();
    ::close(null_device);
}

}  // namespace

bool interrupted() { return false; }

// A closed standard descriptor would go to the next file opened, the image:
// the console's text would land in it. The null device takes it instead;
// the lowest free number is the one it gets.
bool fill_closed_standard_descriptors() {
    const std::array<bool, standard_descriptors.size()> closed = closed_standard_descriptors();
    for (std::size_t i = 0; i < closed.size(); ++i) {
        if (!closed[i]) continue;
        const int null_device = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_device != standard_descriptors[i]) give_up();
    }
    return closed[STDOUT_FILENO];  // in descriptor order: 0, 1, 2
}

// A reader that has gone away makes a write fail, and so does a write past a
// file-size limit: the run then reports it and puts the old title back,
// instead of dying halfway. Both signals are blocked, with one call: a write
// then fails (EPIPE, EFBIG) just as when they are ignored, and a blocked
// signal never arrives. The program starts no other thread or program that
// could take them.
void prepare_signals_and_modes() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGXFSZ);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

console_facts read_console_facts() { return {}; }

std::intptr_t input_handle_of(std::FILE* input) { return ::fileno(input); }
std::intptr_t error_handle() { return STDERR_FILENO; }

void point_input_at_null_device(std::FILE* input) { point_at_null_device(::fileno(input)); }
std::intptr_t point_output_at_null_device(std::intptr_t output) {
    point_at_null_device(static_cast<int>(output));
    return output;
}
void point_errors_at_null_device() { point_at_null_device(STDERR_FILENO); }

}  // namespace quandrel::console::system_console
