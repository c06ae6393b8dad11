#include "console/console_io.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace quandrel::console {
namespace {

constexpr std::size_t output_buffer_size = 4096;
std::array<char, output_buffer_size> output_buffer;

// The one line buffer of the dialogue.
std::array<char, line_limit> line_buffer;

std::FILE* input_stream = stdin;
std::FILE* output_stream = stdout;

bool standard_output_was_closed = false;
bool input_read_failed = false;

#if defined(_WIN32)
// Image files are opened as handles, never as C runtime descriptors, so a
// closed standard stream cannot lend its number to one; it only loses what
// is printed to it.
bool standard_output_closed() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output == nullptr || output == INVALID_HANDLE_VALUE || _fileno(stdout) < 0;
}
#else
constexpr std::array<int, 3> standard_descriptors{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};

bool descriptor_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A closed standard descriptor would go to the next file opened, the image:
// the console's text would land in it. The null device takes it instead;
// the lowest free number is the one it gets.
bool standard_output_closed() {
    const bool output_closed = descriptor_closed(STDOUT_FILENO);
    for (const int fd : standard_descriptors) {
        if (!descriptor_closed(fd)) continue;
        const int null_device = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_device != fd) {
            // Nothing safe can be done without the standard descriptors.
            ::_exit(EXIT_FAILURE);
        }
    }
    return output_closed;
}
#endif

}  // namespace

#if defined(_WIN32)
bool console_is_own() {
    // A console shared with a shell or a terminal lists the others too.
    std::array<DWORD, 2> processes{};
    const DWORD attached =
        ::GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size()));
    DWORD mode = 0;
    return attached == 1 && ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
#else
bool console_is_own() { return false; }
#endif

void use_console_streams(std::FILE* input, std::FILE* output) {
    input_stream = input;
    output_stream = output;
    input_read_failed = false;
}

std::FILE* console_output() { return output_stream; }

void prepare_output() {
    // Once per process: a buffer may be given only before the first output.
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    standard_output_was_closed = standard_output_closed();
#if defined(_WIN32)
    // Text mode would turn each "\n" into "\r\n"; the console shows a bare
    // "\n" as a line break anyway, and piped output stays byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // Paths are shown as the UTF-8 they were turned into; the console gets
    // its own code page back when the program ends, output flushed by then.
    static const UINT previous_code_page = ::GetConsoleOutputCP();
    if (previous_code_page != 0 && previous_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit([] {
            std::fflush(output_stream);
            ::SetConsoleOutputCP(previous_code_page);
        });
    }
#else
    // A reader that has gone away makes a write fail, and so does a write
    // past a file-size limit: the run then reports it and puts the old
    // title back, instead of dying halfway.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), output_stream); }

void flush_output() { std::fflush(output_stream); }

bool output_delivered() {
    const bool flushed = std::fflush(output_stream) == 0;
    const bool closed_at_start = output_stream == stdout && standard_output_was_closed;
    return flushed && std::ferror(output_stream) == 0 && !closed_at_start;
}

bool input_failed() { return input_read_failed; }

namespace {

#if defined(_WIN32)
int next_byte(std::FILE* input) { return _getc_nolock(input); }
#else
int next_byte(std::FILE* input) { return getc_unlocked(input); }
#endif

// After a read gave EOF: true when it is worth reading again (the input
// would have blocked, or a signal came); false at the end or on a failure.
bool read_again(std::FILE* input, bool& read_failed) {
    if (std::ferror(input) == 0) return false;
    const int error = errno;
    std::clearerr(input);
#if !defined(_WIN32)
    if (error == EAGAIN || error == EWOULDBLOCK) {
        // A non-blocking input: wait until there is something to read.
        pollfd readable{::fileno(input), POLLIN, 0};
        if (readable.fd >= 0 && ::poll(&readable, 1, -1) < 0 && errno != EINTR) {
            read_failed = true;
            return false;
        }
        return true;
    }
#endif
    if (error == EINTR) return true;
    read_failed = true;
    return false;
}

int read_byte(std::FILE* input, bool& read_failed) {
    while (true) {
        errno = 0;
        const int c = next_byte(input);
        if (c != EOF || !read_again(input, read_failed)) return c;
    }
}

}  // namespace

std::optional<typed_line> read_line_from(std::FILE* input, char* buffer, std::size_t limit,
                                         bool& read_failed) {
    if (read_failed) return std::nullopt;
    int c = read_byte(input, read_failed);
    if (c == EOF) return std::nullopt;
    std::size_t kept = 0;
    bool cut = false;
    while (c != EOF && c != '\n') {
        if (kept < limit) {
            buffer[kept++] = static_cast<char>(c);
        } else {
            cut = true;
        }
        c = read_byte(input, read_failed);
    }
    // A carriage return before the line feed, or before the end of the
    // input, belongs to the line break.
    if (!cut && kept > 0 && buffer[kept - 1] == '\r') --kept;
    return typed_line{std::string_view(buffer, kept), cut};
}

#if defined(_WIN32)
namespace {

constexpr wchar_t end_of_input_key = 0x1A;  // Ctrl+Z, the console's end of input
constexpr std::size_t longest_wide_line = 32768;

// A console hands over UTF-16 whatever its code page; anything else is bytes.
bool console_input_handle(HANDLE& console) {
    if (input_stream != stdin) return false;
    console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0;
}

std::optional<typed_line> read_console_line(HANDLE console) {
    static std::array<wchar_t, longest_wide_line> wide;
    std::size_t kept = 0;
    bool cut = false;
    wchar_t typed = 0;
    DWORD got = 0;
    bool any = false;
    while (::ReadConsoleW(console, &typed, 1, &got, nullptr) && got == 1) {
        any = true;
        if (typed == L'\n') break;
        if (kept < wide.size()) {
            wide[kept++] = typed;
        } else {
            cut = true;
        }
    }
    if (!any || (kept == 1 && wide[0] == end_of_input_key)) return std::nullopt;
    if (!cut && kept > 0 && wide[kept - 1] == L'\r') --kept;
    if (kept == 0) return typed_line{std::string_view(), cut};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(kept), line_buffer.data(),
                              static_cast<int>(line_buffer.size()), nullptr, nullptr);
    if (size <= 0) return typed_line{std::string_view(), true};
    return typed_line{std::string_view(line_buffer.data(), static_cast<std::size_t>(size)), cut};
}

}  // namespace
#endif

std::optional<typed_line> read_line() {
    flush_output();
#if defined(_WIN32)
    if (HANDLE console{}; console_input_handle(console)) return read_console_line(console);
#endif
    return read_line_from(input_stream, line_buffer.data(), line_buffer.size(), input_read_failed);
}

}  // namespace quandrel::console
