// The process's surroundings on Windows: standard handles, the console and
// its control handler.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <atomic>

#include "console/console_platform.h"
#include "console/console_windows.h"
#include "console/texts.h"

namespace quandrel::console::texts {
const std::string_view banner = banner_on<platform_windows>.view();
const bool has_windows_help_option = true;
}  // namespace quandrel::console::texts

namespace quandrel::console {
namespace {

// Written by the console's control handler, which Windows runs on a thread
// of its own, and read by the line reader: hence atomics that both reach.
std::atomic<bool> interrupted_by_user{false};
std::atomic<bool> reading_console{false};
// The console whose mode the line read under way changed, and its mode
// before, for the handler to put back; null while no read has changed it.
std::atomic<HANDLE> mode_console{nullptr};
std::atomic<DWORD> mode_before{0};

BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted_by_user = true;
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

std::intptr_t handle_of(std::FILE* stream, DWORD standard) {
    if (stream == stdin || stream == stdout) {
        return reinterpret_cast<std::intptr_t>(::GetStdHandle(standard));
    }
    return ::_get_osfhandle(::_fileno(stream));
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

}  // namespace

namespace windows_console {

line_read::line_read(HANDLE console, DWORD before, bool mode_changed) {
    if (mode_changed) {
        mode_before = before;
        mode_console = console;
    }
    reading_console = true;
}

line_read::~line_read() {
    reading_console = false;
    mode_console = nullptr;
}

}  // namespace windows_console

namespace system_console {

bool interrupted() { return interrupted_by_user; }

// Image files are opened as handles, never as C runtime descriptors, so a
// closed standard stream cannot lend its number to one; it only loses what
// is printed to it.
bool fill_closed_standard_descriptors() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output == nullptr || output == INVALID_HANDLE_VALUE || _fileno(stdout) < 0;
}

void prepare_signals_and_modes() {
    // Bytes pass through unchanged: text mode would turn each "\n" read into
    // something else, and piped input stays byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
}

console_facts read_console_facts() {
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
    return facts;
}

std::intptr_t input_handle_of(std::FILE* input) { return handle_of(input, STD_INPUT_HANDLE); }
std::intptr_t error_handle() {
    return reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_ERROR_HANDLE));
}

void point_input_at_null_device(std::FILE*) { point_at_null_device(STD_INPUT_HANDLE, 0); }
// The console's output writes to the null device's handle too, not to the
// image's, which the runtime's descriptor let go.
std::intptr_t point_output_at_null_device(std::intptr_t) {
    point_at_null_device(STD_OUTPUT_HANDLE, 1);
    return reinterpret_cast<std::intptr_t>(null_device_handle());
}
void point_errors_at_null_device() { point_at_null_device(STD_ERROR_HANDLE, 2); }

}  // namespace system_console
}  // namespace quandrel::console
