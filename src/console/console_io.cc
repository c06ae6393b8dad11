#include "console/console_io.h"

#include <array>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace quandrel::console {
namespace {

constexpr std::size_t output_buffer_size = 4096;
std::array<char, output_buffer_size> output_buffer;

}  // namespace

void prepare_output() {
#if defined(_WIN32)
    // Text mode would turn each "\n" into "\r\n"; the console shows a bare
    // "\n" as a line break anyway, and piped output stays byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void flush_output() { std::fflush(stdout); }

std::optional<std::string> read_line() {
    flush_output();
    std::string line;
    int c = std::getchar();
    if (c == EOF) return std::nullopt;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getchar();
    }
    // A carriage return before the line feed belongs to the line break.
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quandrel::console
