// Standard input and output of the console front end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quandrel::console {

// Prepares standard output: a buffer of fixed size (no allocation) and, on
// Windows, bytes passed through unchanged.
void prepare_output();

// Where the console's text comes from and goes to: standard input and
// output, unless a test or a fuzz target hands in streams of its own.
void use_console_streams(std::FILE* input, std::FILE* output);
std::FILE* console_output();

// Writes `text` to the console as it stands.
void print(std::string_view text);

// Makes everything printed so far visible.
void flush_output();

// Shows what has been printed, then reads one whole line from the console
// input, without its line break ("\n" or "\r\n"). Returns nothing when the
// input had ended before the line began.
std::optional<std::string> read_line();

}  // namespace quandrel::console
