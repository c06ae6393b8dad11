// The program's entry and its command-line mode.
#pragma once

#include <cstdio>
#include <string_view>

#include "console/console.h"
#include "console/exit_status.h"
#include "console/surroundings.h"

namespace quandrel::console {

// Where a run's console text comes from and goes to: standard input and
// output, unless a test or a fuzz target hands in streams of its own.
struct console_streams {
    std::FILE* input = stdin;
    std::FILE* output = stdout;
};

// The whole program: prints the banner, then runs the mode that the
// arguments choose. `argv` holds `argc` UTF-8 arguments, the program's name
// first. In a console of its own (`console_kind::own`, see
// `kind_of_this_console`) a single argument is a file dropped onto the
// program, which starts the dialogue with it, and every run waits for Enter
// before it ends, so that its window stays open to be read, after a last
// line that says whether a title was written. On Windows an argument that
// could not be turned into UTF-8 exactly is null in `argv`: as a name it
// opens nothing.
exit_status run(int argc, const char* const* argv, console_kind kind = console_kind::shared,
                console_streams streams = {});

// Opens `path`, carries out `option` on it and closes it. `title` is null
// when no argument followed the option, or when it could not be read
// exactly (the usage text is then shown).
run_outcome run_command_line(console& con, const char* path, std::string_view option,
                             const char* title);

void print_usage(console& con);

}  // namespace quandrel::console
