#include "console/surroundings.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "console/console_input.h"
#include "console/console_output.h"
#include "rom/rom_image.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quandrel::console {
namespace {

#if defined(_WIN32)
// Image files are opened as handles, never as C runtime descriptors, so a
// closed standard stream cannot lend its number to one; it only loses what
// is printed to it.
bool standard_output_closed() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output == nullptr || output == INVALID_HANDLE_VALUE || _fileno(stdout) < 0;
}

std::intptr_t handle_of(std::FILE* stream, DWORD standard) {
    if (stream == stdin || stream == stdout) {
        return reinterpret_cast<std::intptr_t>(::GetStdHandle(standard));
    }
    return ::_get_osfhandle(::_fileno(stream));
}

std::intptr_t input_handle() { return handle_of(console_input(), STD_INPUT_HANDLE); }
std::intptr_t error_handle() {
    return reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_ERROR_HANDLE));
}

// The one handle of the null device that every stream taken from the image
// shares, opened when the first one is.
HANDLE null_device_handle() {
    static const HANDLE null_device =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    return null_device;
}

// The standard handle and the runtime's descriptor both get the null device.
void point_at_null_device(DWORD standard, int descriptor) {
    const HANDLE null_device = null_device_handle();
    if (null_device != INVALID_HANDLE_VALUE) ::SetStdHandle(standard, null_device);
    const int null_descriptor = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (null_descriptor >= 0) {
        ::_dup2(null_descriptor, descriptor);
        ::_close(null_descriptor);
    }
}
void point_input_at_null_device() { point_at_null_device(STD_INPUT_HANDLE, 0); }
// The console's output writes to the null device's handle too, not to the
// image's, which the runtime's descriptor let go.
void point_output_at_null_device() {
    point_at_null_device(STD_OUTPUT_HANDLE, 1);
    write_output_to(reinterpret_cast<std::intptr_t>(null_device_handle()));
}
void point_errors_at_null_device() { point_at_null_device(STD_ERROR_HANDLE, 2); }
#else
constexpr std::array<int, 3> standard_descriptors{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

bool descriptor_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Nothing safe can be done without the standard descriptors, nor once one
// of them could not be taken from the image.
[[noreturn]] void give_up() { ::_exit(EXIT_FAILURE); }

// A closed standard descriptor would go to the next file opened, the image:
// the console's text would land in it. The null device takes it instead;
// the lowest free number is the one it gets.
bool standard_output_closed() {
    const bool output_closed = descriptor_closed(STDOUT_FILENO);
    for (const int fd : standard_descriptors) {
        if (!descriptor_closed(fd)) continue;
        const int null_device = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_device != fd) give_up();
    }
    return output_closed;
}

std::intptr_t input_handle() { return ::fileno(console_input()); }
std::intptr_t error_handle() { return STDERR_FILENO; }

void point_at_null_device(int fd) {
    const int null_device = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (null_device < 0 || ::dup2(null_device, fd) < 0) give_up();
    ::close(null_device);
}
void point_input_at_null_device() { point_at_null_device(::fileno(console_input())); }
void point_output_at_null_device() { point_at_null_device(static_cast<int>(output_handle())); }
void point_errors_at_null_device() { point_at_null_device(STDERR_FILENO); }
#endif

}  // namespace

bool console_is_own(const console_facts& facts) {
    return facts.attached_processes == 1 && facts.has_window && !facts.started_hidden &&
           facts.input_is_console && facts.output_is_console;
}

#if defined(_WIN32)
bool console_is_own() {
    // A console shared with a shell or a terminal lists the others too.
    std::array<DWORD, 2> processes{};
    DWORD mode = 0;
    console_facts facts;
    facts.attached_processes = static_cast<unsigned>(
        ::GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())));
    facts.has_window = ::GetConsoleWindow() != nullptr;
    facts.input_is_console = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.output_is_console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    // Windows Terminal's hidden stand-in window is hidden by the terminal,
    // not at the start: only a starter's own SW_HIDE counts.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    facts.started_hidden =
        (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
    return console_is_own(facts);
}
#else
bool console_is_own() { return false; }
#endif

void use_console_streams(std::FILE* input, std::FILE* output) {
    use_console_input(input);
    use_console_output(output);
}

void prepare_surroundings() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    const bool output_closed = standard_output_closed();
#if defined(_WIN32)
    // Bytes pass through unchanged: text mode would turn each "\n" read into
    // something else, and piped input stays byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    catch_console_interrupts();
#else
    // A reader that has gone away makes a write fail, and so does a write
    // past a file-size limit: the run then reports it and puts the old
    // title back, instead of dying halfway.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (output_closed) note_standard_output_closed();
}

streams_on_image find_streams_on_image(const rom::resolved_file& image) {
    // Only a stream that is surely another file is let be.
    const auto on_image = [&image](std::intptr_t stream) {
        return rom::stream_is_file(image, stream) != platform::identity_match::different;
    };
    return {.input = on_image(input_handle()),
            .output = on_image(output_handle()),
            .errors = on_image(error_handle())};
}

void take_streams_from_image(const streams_on_image& streams) {
    if (streams.output) {
        // Not one more byte of this run goes there, the banner included.
        drop_output();
        mark_output_lost();
        point_output_at_null_device();
    }
    if (streams.input) {
        end_console_input();
        point_input_at_null_device();
    }
    if (streams.errors) point_errors_at_null_device();
}

}  // namespace quandrel::console
