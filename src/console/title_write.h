// The title write and its announcement, shared by both modes.
#pragma once

#include <string_view>

#include "console/exit_status.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// Announces and writes `title`, then closes `image`, which must be an image
// of the game (see `refuse_unless_game_image`). A file too short to hold the
// field gets a message instead of the announcement and is left alone; a
// failed read, write, sync or close gets a message too.
exit_status write_title_and_close(rom::rom_image& image, const rom::title_field& title,
                                  std::string_view announcement);

// True when this run wrote a title and kept it: the write, its sync and the
// close all succeeded.
bool title_was_written();

// Forgets an earlier run's write (for runs in one process: tests, fuzzing).
void forget_title_write();

// True when `image` is refused, and then closed, after a message that says
// why: it is not an image of the game, or its first bytes are unreadable.
// A refusal fails the run.
bool refuse_unless_game_image(rom::rom_image& image);

}  // namespace quandrel::console
