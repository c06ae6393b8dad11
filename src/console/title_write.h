// The title write and its announcement, shared by both modes.
#pragma once

#include <string_view>

#include "console/exit_status.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// Announces and writes `title`, then closes `image`. A file too short to
// hold the field gets a message instead of the announcement and is left
// alone; a failed write, sync or close gets a message too.
exit_status write_title_and_close(rom::rom_image& image, const rom::title_field& title,
                                  std::string_view announcement);

}  // namespace quandrel::console
