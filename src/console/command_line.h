// The program's entry and its command-line mode.
#pragma once

#include <string_view>

#include "console/exit_status.h"

namespace quandrel::console {

// The whole program: prints the banner, then runs the mode that the
// arguments choose. `argv` holds `argc` UTF-8 arguments, the program's name
// first. In a console of its own (`own_console`, see `console_is_own`) a
// single argument is a file dropped onto the program, which starts the
// dialogue with it, and every run waits for Enter before it ends, so that
// its window stays open to be read, after a last line that says whether a
// title was written. On Windows an argument that could not be turned into
// UTF-8 exactly is null in `argv`: as a name it opens nothing.
exit_status run(int argc, const char* const* argv, bool own_console = false);

// Opens `path`, carries out `option` on it and closes it. `title` is null
// when no argument followed the option, or when it could not be read
// exactly (the usage text is then shown).
exit_status run_command_line(const char* path, std::string_view option, const char* title);

void print_usage();

}  // namespace quandrel::console
