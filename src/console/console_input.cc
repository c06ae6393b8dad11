#include "console/console_input.h"

#include <cerrno>

#include "console/console_platform.h"
#include "console/line_keeper.h"

namespace quandrel::console {
namespace {

// After a read gave EOF: true when it is worth reading again (the input
// would have blocked, or a signal came); false at the end or on a failure.
bool read_again(std::FILE* input, bool& read_failed) {
    if (std::ferror(input) == 0) return false;
    const int error = errno;
    std::clearerr(input);
    if (error == EINTR || system_console::wait_if_it_would_block(input, error)) return true;
    read_failed = true;
    return false;
}

int read_byte(std::FILE* input, bool& read_failed) {
    while (true) {
        errno = 0;
        const int c = system_console::next_byte(input);
        if (c != EOF || !read_again(input, read_failed)) return c;
    }
}

}  // namespace

std::optional<typed_line> read_line_from(std::FILE* input, char* buffer, std::size_t limit,
                                         bool& read_failed) {
    if (read_failed) return std::nullopt;
    int c = read_byte(input, read_failed);
    if (c == EOF) return std::nullopt;
    line_keeper<char> line(buffer, limit);
    while (c != EOF && c != '\n') {
        line.keep(static_cast<char>(c));
        c = read_byte(input, read_failed);
    }
    // A line that a failed read cut short is no answer: its end was never
    // typed.
    if (read_failed) return std::nullopt;
    line.drop_final_return();
    return typed_line{std::string_view(line.data(), line.size()), line.cut()};
}

std::optional<typed_line> console_input::next_line(line_use use) {
    if (taken_away_) return std::nullopt;
    if (system_console::reads_a_console(stream_)) return next_console_line(use);
    // After Ctrl+C every read fails, whatever the input is: a line that
    // comes from a pipe after it answers nothing.
    const auto interrupted_now = [this, use] {
        if (use == line_use::answer && system_console::interrupted()) read_failed_ = true;
        return read_failed_;
    };
    if (interrupted_now()) return std::nullopt;
    std::optional<typed_line> line =
        read_line_from(stream_, line_.data(), line_.size(), read_failed_);
    if (interrupted_now()) return std::nullopt;
    return line;
}

std::optional<typed_line> console_input::next_console_line(line_use use) {
    // The pause still waits after Ctrl+Z, Enter ended the dialogue's input.
    if (read_failed_ || (use == line_use::answer && console_ended_)) return std::nullopt;
    typed_line line;
    switch (system_console::read_console_line(line_.data(), line_.size(), line)) {
        case system_console::console_read::line:
            return line;
        case system_console::console_read::ended:
            console_ended_ = true;
            return std::nullopt;
        case system_console::console_read::failed:
            read_failed_ = true;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quandrel::console
