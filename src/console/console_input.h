// The console's input: one line at a time, of bounded length.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

namespace quandrel::console {

// Reads the console's lines from `input` from now on (standard input unless
// a test or a fuzz target hands in a stream of its own). Forgets an earlier
// input failure.
void use_console_input(std::FILE* input);

// Ends the console's input for the rest of the run, as if it had ended:
// nothing more is read from it (its file turned out to be the image).
void end_console_input();

// Ctrl+C and Ctrl+Break end a run that waits for a console line at once,
// with the status Windows gives a program so ended; one that comes while
// the run does anything else (a title write among it) lets that finish and
// makes the next read fail. Windows only; once per process.
void catch_console_interrupts();

// The stream the console's lines come from.
std::FILE* console_input();

// True when a read of the console input failed with an error other than
// "try again" or an interruption, or was cut short by Ctrl+C; the input
// counts as ended from then on.
bool input_failed();

// The most bytes of one line that are kept: more than the longest path a
// system opens (32,767 UTF-16 units on Windows, up to 98,301 bytes of
// UTF-8). The rest of a longer line is read and dropped.
inline constexpr std::size_t line_limit = std::size_t{128} * 1024;

// One line of console input, without its line break ("\n", "\r\n", or a
// "\r" that the input ends with).
struct typed_line {
    std::string_view text;  // valid until the next read
    // The line is not the text as typed: it was longer than `line_limit`,
    // or (on Windows) it could not be turned into UTF-8 exactly.
    bool cut = false;
    // (Windows) What was typed is no valid text (a lone surrogate), so it
    // stands for nothing: `text` is empty and `cut` is set.
    bool not_text = false;
};

// Shows what has been printed, then reads one whole line from the console
// input, waiting for it where the input would not block. Returns nothing
// when the input had ended (or failed) before the line began.
std::optional<typed_line> read_line();

// Shows what has been printed and waits for a line, which is dropped: the
// pause before a console window of the run's own closes. Waits even after
// Ctrl+Z, Enter ended the dialogue's input.
void wait_for_enter();

// As `read_line`, from `input`, keeping at most `limit` bytes in `buffer`.
// `read_failed` is set when a read fails for good.
std::optional<typed_line> read_line_from(std::FILE* input, char* buffer, std::size_t limit,
                                         bool& read_failed);

}  // namespace quandrel::console
