// The console's input: one line at a time, of bounded length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

#include "console/console_facts.h"

namespace quandrel::console {

// The most bytes of one line that are kept: more than the longest path a
// system opens (32,767 UTF-16 units on Windows, up to 98,301 bytes of
// UTF-8). The rest of a longer line is read and dropped.
inline constexpr std::size_t line_limit = std::size_t{128} * 1024;

class console_input {
public:
    // Reads the lines of `stream` (standard input unless a test or a fuzz
    // target hands in a stream of its own).
    explicit console_input(std::FILE* stream) : stream_(stream) {}
    console_input(const console_input&) = delete;
    console_input& operator=(const console_input&) = delete;

    // Reads one whole line, waiting for it where the input would not block.
    // Nothing when the input had ended, failed or was taken away before the
    // line began; after Ctrl+C every read fails, whatever the input is.
    std::optional<typed_line> read_line() { return next_line(line_use::answer); }

    // Waits for a line, which is dropped: the pause before a console window
    // of the run's own closes. Waits even after Ctrl+Z, Enter ended the
    // dialogue's input.
    void wait_for_enter() { next_line(line_use::pause); }

    // Nothing more is read, as if the input had ended (its file turned out
    // to be the image).
    void take_away() { taken_away_ = true; }

    // True when a read failed with an error other than "try again" or an
    // interruption, or was cut short by Ctrl+C; the input counts as ended
    // from then on.
    [[nodiscard]] bool failed() const { return read_failed_; }

    [[nodiscard]] std::FILE* stream() const { return stream_; }

private:
    enum class line_use { answer, pause };
    std::optional<typed_line> next_line(line_use use);
    std::optional<typed_line> next_console_line(line_use use);

    std::FILE* stream_;
    bool read_failed_ = false;
    bool taken_away_ = false;
    bool console_ended_ = false;  // Ctrl+Z, Enter on a Windows console
    // Not cleared: every byte is written before it is read.
    std::array<char, line_limit> line_;
};

// As `console_input::read_line`, from `input`, keeping at most `limit` bytes
// in `buffer`. `read_failed` is set when a read fails for good; a line that
// such a failure cut short is no answer.
std::optional<typed_line> read_line_from(std::FILE* input, char* buffer, std::size_t limit,
                                         bool& read_failed);

}  // namespace quandrel::console
