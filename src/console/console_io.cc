#include "console/console_io.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console/utf8_arguments.h"
#endif

namespace quandrel::console {
namespace {

constexpr std::size_t output_buffer_size = 4096;
std::array<char, output_buffer_size> output_buffer;

std::FILE* input_stream = stdin;
std::FILE* output_stream = stdout;

}  // namespace

void use_console_streams(std::FILE* input, std::FILE* output) {
    input_stream = input;
    output_stream = output;
}

std::FILE* console_output() { return output_stream; }

void prepare_output() {
    // Once per process: a buffer may be given only before the first output.
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
#if defined(_WIN32)
    // Text mode would turn each "\n" into "\r\n"; the console shows a bare
    // "\n" as a line break anyway, and piped output stays byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // Paths are shown as the UTF-8 they were turned into; the console gets
    // its own code page back when the program ends, output flushed by then.
    static const UINT previous_code_page = ::GetConsoleOutputCP();
    if (previous_code_page != 0 && previous_code_page != CP_UTF8 &&
        ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit([] {
            std::fflush(output_stream);
            ::SetConsoleOutputCP(previous_code_page);
        });
    }
#endif
    std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), output_stream); }

void flush_output() { std::fflush(output_stream); }

#if defined(_WIN32)
namespace {

constexpr wchar_t end_of_input_key = 0x1A;  // Ctrl+Z, the console's end of input

// A console hands over UTF-16 whatever its code page; anything else is bytes.
bool console_input_handle(HANDLE& console) {
    if (input_stream != stdin) return false;
    console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0;
}

std::optional<std::string> read_console_line(HANDLE console) {
    std::wstring line;
    wchar_t typed = 0;
    DWORD got = 0;
    bool any = false;
    while (::ReadConsoleW(console, &typed, 1, &got, nullptr) && got == 1) {
        any = true;
        if (typed == L'\n') break;
        line.push_back(typed);
    }
    if (!any || line == std::wstring(1, end_of_input_key)) return std::nullopt;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return to_utf8(line);
}

}  // namespace
#endif

std::optional<std::string> read_line() {
    flush_output();
#if defined(_WIN32)
    if (HANDLE console{}; console_input_handle(console)) return read_console_line(console);
#endif
    std::string line;
    int c = std::getc(input_stream);
    if (c == EOF) return std::nullopt;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getc(input_stream);
    }
    // A carriage return before the line feed belongs to the line break.
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quandrel::console
