// Standard input and output of the console front end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

namespace quandrel::console {

// Makes the process safe to run in whatever surroundings it was started
// in, before anything else happens: a closed standard descriptor is taken
// by the null device (so an image can never get its number), a reader that
// went away or a file-size limit makes a call fail instead of killing the
// process, and standard output gets a buffer of fixed size (no allocation)
// and, on Windows, passes bytes through unchanged. Once per process.
void prepare_output();

// True when the console is this run's alone: Windows opened it for this
// program (a double-click in Explorer, a file dropped onto it), and standard
// input and output are that console. Its window closes when the run ends.
// Never on other systems.
bool console_is_own();

// Where the console's text comes from and goes to: standard input and
// output, unless a test or a fuzz target hands in streams of its own.
// Forgets an earlier input failure.
void use_console_streams(std::FILE* input, std::FILE* output);
std::FILE* console_output();

// Writes `text` to the console as it stands.
void print(std::string_view text);

// Makes everything printed so far visible.
void flush_output();

// Flushes, then tells whether everything printed so far has reached the
// output: false when it was closed when the process started, or when a
// write or a flush failed (a full disk, a reader gone, ...).
bool output_delivered();

// True when a read of the console input failed with an error other than
// "try again" or an interruption; the input counts as ended from then on.
bool input_failed();

// The most bytes of one line that are kept: more than the longest path a
// system opens (32,767 UTF-16 units on Windows, up to 98,301 bytes of
// UTF-8). The rest of a longer line is read and dropped.
inline constexpr std::size_t line_limit = std::size_t{128} * 1024;

// One line of console input, without its line break ("\n", "\r\n", or a
// "\r" that the input ends with).
struct typed_line {
    std::string_view text;  // valid until the next read
    bool cut = false;       // the line was longer than `line_limit`
};

// Shows what has been printed, then reads one whole line from the console
// input, waiting for it where the input would not block. Returns nothing
// when the input had ended (or failed) before the line began.
std::optional<typed_line> read_line();

// As `read_line`, from `input`, keeping at most `limit` bytes in `buffer`.
// `read_failed` is set when a read fails for good.
std::optional<typed_line> read_line_from(std::FILE* input, char* buffer, std::size_t limit,
                                         bool& read_failed);

}  // namespace quandrel::console
