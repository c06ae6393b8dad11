// What both modes do with an open image: refuse a file that is no image of
// the game, write a title, and settle what that came to once the image is
// closed.
#pragma once

#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/exit_status.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// The message that refuses a file `check` found to be no image of the game:
// another file, or one whose first bytes could not be read. A title lands
// only where the game's header is: in any other file it would overwrite
// whatever stands there.
std::string_view refusal_text(rom::game_check check);

// Announces and writes `title` into `image`, an image of the game. A file
// too short to hold the field, or whose length cannot be asked, gets
// neither the announcement nor the write; the result says which.
rom::write_result announce_and_write(console& con, rom::rom_image& image,
                                     const rom::title_field& title, std::string_view announcement);

// What a mode did with an open image, before the image is closed.
struct image_work {
    exit_status status = exit_status::success;
    std::optional<rom::write_result> written = std::nullopt;  // set when a title write was tried
};

// What `work` comes to once its image was closed with `closed`: a title
// counts as written only when its close succeeded too, and a failed write
// or close gets its message. After a mere read a failed close loses
// nothing.
run_outcome outcome_after_close(console& con, const image_work& work, rom::close_result closed);

}  // namespace quandrel::console
