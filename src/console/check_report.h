// The check of an image (-c) as the console shows it.
#pragma once

#include "console/console.h"
#include "console/exit_status.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// Reads the whole of `image`, named `path`, and prints the check: one fact a
// line, then the verdict. `success` for a clean known release whose name
// agrees with its header, `check_findings` for anything else, `failure`
// after the read-failure text when a read failed, or after the changed-file
// text when the file changed while it was read (no verdict either way).
exit_status print_check(console& con, const char* path, const rom::rom_image& image);

// The check's header, name and release lines alone, for the window of a
// dropped image; nothing when a read failed (the title write that follows
// reads again, and says so).
void print_check_summary(console& con, const char* path, const rom::rom_image& image);

// After a refusal of a file that is no image of the game: what it is, when
// its first bytes or its internal header tell it. False when it printed
// nothing.
bool print_kind_line(console& con, const rom::rom_image& image);

}  // namespace quandrel::console
