// Plain facts the console layer and the system under it hand each other:
// a line read, and what Windows tells of a console. No console header is
// below this one.
#pragma once

#include <string_view>

namespace quandrel::console {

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

// What Windows tells of the console a run was started in.
struct console_facts {
    unsigned attached_processes = 0;  // the processes that share it, this one included
    bool has_window = false;          // it has a window, shown or hidden
    bool input_is_console = false;    // standard input reads it
    bool output_is_console = false;   // standard output writes to it
    bool started_hidden = false;      // its start-up info asked for a hidden window
};

}  // namespace quandrel::console
