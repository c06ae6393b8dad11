#include "console/console_input.h"

#include <array>
#include <atomic>
#include <cerrno>

#include "console/console_output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace quandrel::console {
namespace {

// The one line buffer of the dialogue.
std::array<char, line_limit> line_buffer;

std::FILE* input_stream = stdin;
bool input_read_failed = false;
bool input_taken_away = false;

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

#if defined(_WIN32)
constexpr wchar_t end_of_input_key = 0x1A;  // Ctrl+Z, the console's end of input
constexpr std::size_t longest_wide_line = 32768;
// Ctrl+Z, Enter ended the console's input: later prompts get its end too.
bool console_input_ended = false;

// A console hands over UTF-16 whatever its code page; anything else is bytes.
bool console_input_handle(HANDLE& console) {
    if (input_stream != stdin) return false;
    console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0;
}

// The console's mode from before the read under way, for the control
// handler, which ends the process on a thread of its own and must put it
// back first; null while no read has changed it.
std::atomic<HANDLE> mode_console{nullptr};
std::atomic<DWORD> mode_before{0};

// Line input, echo and Ctrl+C handling for one read, whatever mode the
// console was left in; the previous mode is put back afterwards.
class line_mode {
public:
    explicit line_mode(HANDLE console) : console_(console) {
        if (::GetConsoleMode(console_, &previous_) == 0) return;
        saved_ = true;
        mode_before = previous_;
        mode_console = console_;
        ::SetConsoleMode(
            console_, previous_ | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    }
    ~line_mode() {
        if (!saved_) return;
        mode_console = nullptr;
        ::SetConsoleMode(console_, previous_);
    }
    line_mode(const line_mode&) = delete;
    line_mode& operator=(const line_mode&) = delete;

private:
    HANDLE console_;
    DWORD previous_ = 0;
    bool saved_ = false;
};

// Set by the console's control handler, which runs in a thread of its own.
std::atomic<bool> interrupted{false};
std::atomic<bool> reading_console{false};

BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted = true;
    // Waiting for a line, nothing is half done: end as Windows would, with
    // the console's mode as it was before the read.
    if (reading_console) {
        if (const HANDLE console = mode_console; console != nullptr) {
            ::SetConsoleMode(console, mode_before);
        }
        ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return TRUE;
}

// While a console line is being read.
class console_read {
public:
    console_read() { reading_console = true; }
    ~console_read() { reading_console = false; }
    console_read(const console_read&) = delete;
    console_read& operator=(const console_read&) = delete;
};

std::optional<typed_line> read_console_line(HANDLE console) {
    static std::array<wchar_t, longest_wide_line> wide;
    const line_mode mode(console);
    const console_read reading;
    std::size_t kept = 0;
    bool cut = false;
    while (true) {
        wchar_t typed = 0;
        DWORD got = 0;
        // A console that cannot be read, or a read cut short by Ctrl+C or
        // Ctrl+Break (it returns with nothing in it, before the control
        // handler ends the process): a failed read, never an answer nor the
        // end of the input.
        if (interrupted || ::ReadConsoleW(console, &typed, 1, &got, nullptr) == 0 || got == 0) {
            input_read_failed = true;
            return std::nullopt;
        }
        if (typed == L'\n') break;
        if (kept < wide.size()) {
            wide[kept++] = typed;
        } else {
            cut = true;
        }
    }
    if (!cut && kept > 0 && wide[kept - 1] == L'\r') --kept;
    // Checked on the line without its break: Ctrl+Z, Enter arrives as
    // 0x1A, CR, LF.
    if (!cut && kept == 1 && wide[0] == end_of_input_key) {
        console_input_ended = true;
        return std::nullopt;
    }
    if (kept == 0) return typed_line{std::string_view(), cut};
    // A name that cannot be turned into UTF-8 exactly (a lone surrogate)
    // stands for no text at all: no replacement character is made up.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                           static_cast<int>(kept), line_buffer.data(),
                                           static_cast<int>(line_buffer.size()), nullptr, nullptr);
    if (size <= 0) return typed_line{.text = std::string_view(), .cut = true, .not_text = true};
    return typed_line{std::string_view(line_buffer.data(), static_cast<std::size_t>(size)), cut};
}
#endif

}  // namespace

void catch_console_interrupts() {
#if defined(_WIN32)
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
#endif
}

void use_console_input(std::FILE* input) {
    input_stream = input;
    input_read_failed = false;
    input_taken_away = false;
#if defined(_WIN32)
    console_input_ended = false;
#endif
}

void end_console_input() { input_taken_away = true; }

std::FILE* console_input() { return input_stream; }

bool input_failed() { return input_read_failed; }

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
    // A line that a failed read cut short is no answer: its end was never
    // typed.
    if (read_failed) return std::nullopt;
    // A carriage return before the line feed, or before the end of the
    // input, belongs to the line break.
    if (!cut && kept > 0 && buffer[kept - 1] == '\r') --kept;
    return typed_line{std::string_view(buffer, kept), cut};
}

#if defined(_WIN32)
namespace {
// After Ctrl+C every read fails, whatever the input is: a line that comes
// from a pipe after it answers nothing.
bool interrupted_now() {
    if (interrupted) input_read_failed = true;
    return input_read_failed;
}
}  // namespace
#endif

std::optional<typed_line> read_line() {
    flush_output();
    if (input_taken_away) return std::nullopt;
#if defined(_WIN32)
    if (HANDLE console{}; console_input_handle(console)) {
        if (input_read_failed || console_input_ended) return std::nullopt;
        return read_console_line(console);
    }
    if (interrupted_now()) return std::nullopt;
    std::optional<typed_line> line =
        read_line_from(input_stream, line_buffer.data(), line_buffer.size(), input_read_failed);
    if (interrupted_now()) return std::nullopt;
    return line;
#else
    return read_line_from(input_stream, line_buffer.data(), line_buffer.size(), input_read_failed);
#endif
}

void wait_for_enter() {
    flush_output();
    if (input_taken_away) return;
#if defined(_WIN32)
    if (HANDLE console{}; console_input_handle(console)) {
        if (!input_read_failed) read_console_line(console);
        return;
    }
#endif
    read_line_from(input_stream, line_buffer.data(), line_buffer.size(), input_read_failed);
}

}  // namespace quandrel::console
