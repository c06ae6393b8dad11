// The console's input on Windows: a console hands over UTF-16 whatever its
// code page, and ends its input with Ctrl+Z, Enter; anything else is bytes.
#include <windows.h>

#include <array>

#include "console/console_platform.h"
#include "console/console_windows.h"
#include "console/line_keeper.h"

namespace quandrel::console::system_console {
namespace {

constexpr wchar_t end_of_input_key = 0x1A;  // Ctrl+Z, the console's end of input
constexpr std::size_t longest_wide_line = 32768;

// Line input, echo and Ctrl+C handling for one read, whatever mode the
// console was left in; the previous mode is put back afterwards.
class line_mode {
public:
    explicit line_mode(HANDLE console) : console_(console) {
        if (::GetConsoleMode(console_, &previous_) == 0) return;
        saved_ = true;
        ::SetConsoleMode(
            console_, previous_ | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    }
    ~line_mode() {
        if (saved_) ::SetConsoleMode(console_, previous_);
    }
    line_mode(const line_mode&) = delete;
    line_mode& operator=(const line_mode&) = delete;

    [[nodiscard]] DWORD previous() const { return previous_; }
    [[nodiscard]] bool saved() const { return saved_; }

private:
    HANDLE console_;
    DWORD previous_ = 0;
    bool saved_ = false;
};

}  // namespace

int next_byte(std::FILE* input) { return _getc_nolock(input); }

bool wait_if_it_would_block(std::FILE*, int) { return false; }

bool reads_a_console(const std::FILE* input) {
    if (input != stdin) return false;
    const HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0;
}

console_read read_console_line(char* buffer, std::size_t limit, typed_line& line) {
    const HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    std::array<wchar_t, longest_wide_line> wide{};
    const line_mode mode(console);
    const windows_console::line_read reading(console, mode.previous(), mode.saved());
    line_keeper<wchar_t> kept(wide.data(), wide.size());
    while (true) {
        wchar_t typed = 0;
        DWORD got = 0;
        // A console that cannot be read, or a read cut short by Ctrl+C or
        // Ctrl+Break (it returns with nothing in it, before the control
        // handler ends the process): a failed read, never an answer nor the
        // end of the input.
        if (interrupted() || ::ReadConsoleW(console, &typed, 1, &got, nullptr) == 0 || got == 0) {
            return console_read::failed;
        }
        if (typed == L'\n') break;
        kept.keep(typed);
    }
    kept.drop_final_return();
    // Checked on the line without its break: Ctrl+Z, Enter arrives as
    // 0x1A, CR, LF.
    if (kept.is_only(end_of_input_key)) return console_read::ended;
    if (kept.size() == 0) {
        line = typed_line{std::string_view(), kept.cut()};
        return console_read::line;
    }
    // A name that cannot be turned into UTF-8 exactly (a lone surrogate)
    // stands for no text at all: no replacement character is made up.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, kept.data(),
                                           static_cast<int>(kept.size()), buffer,
                                           static_cast<int>(limit), nullptr, nullptr);
    if (size <= 0) {
        line = typed_line{.text = std::string_view(), .cut = true, .not_text = true};
        return console_read::line;
    }
    line = typed_line{std::string_view(buffer, static_cast<std::size_t>(size)), kept.cut()};
    return console_read::line;
}

}  // namespace quandrel::console::system_console
