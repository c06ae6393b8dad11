// The copy of an image (-o) as the console shows it.
#pragma once

#include "console/console.h"
#include "console/exit_status.h"
#include "rom/image_copy.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// Writes a copy of `image`, an image of the game, into the new file
// `out_path`, with the copier header its name calls for, and says what is
// being written and what came of it. `success` only when the copy is whole
// under its name; `failure` when nothing was written.
exit_status print_copy(console& con, const rom::rom_image& image, const char* out_path);

// The copy's announcement, "writing a copy ... into OUT...", flushed.
void announce_copy(console& con, const char* out_path);

// What came of a copy, in the copy's words: `success` only when it is
// whole under its name.
exit_status print_copy_outcome(console& con, const rom::copy_outcome& copy);

}  // namespace quandrel::console
