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
#endif
    std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), output_stream); }

void flush_output() { std::fflush(output_stream); }

std::optional<std::string> read_line() {
    flush_output();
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
