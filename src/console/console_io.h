// Standard input and output of the console front end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quandrel::console {

// Prepares standard output: a buffer of fixed size (no allocation) and, on
// Windows, bytes passed through unchanged.
void prepare_output();

// Writes `text` to standard output as it stands.
void print(std::string_view text);

// Makes everything printed so far visible.
void flush_output();

// Shows what has been printed, then reads one whole line from standard
// input, without its line break ("\n" or "\r\n"). Returns nothing when the
// input had ended before the line began.
std::optional<std::string> read_line();

}  // namespace quandrel::console
