// A file name as the user typed, pasted or dropped it.
#pragma once

#include <optional>
#include <string_view>

#include "console/console.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// `typed` without what pasting a path adds around it: blanks (spaces,
// tabs) at either end, then one pair of matching enclosing quotes (" or ').
// Nothing inside is touched.
std::string_view without_paste_marks(std::string_view typed);

// Opens the image that `path` (UTF-8) names, unless the file is one of
// `con`'s own streams: that file is refused as busy, and the stream is
// taken from it first (see `take_streams_from_image`).
std::optional<rom::rom_image> open_named_image(
    console& con, const char* path, rom::image_access access = rom::image_access::read_write);

// Opens the image that `typed` names: exactly as typed first, and only when
// the system says that nothing of that name exists, once more without its
// paste marks (unless that leaves "exit", which ends the dialogue and is
// never a name). A name with a zero byte in it, or a line cut short or not
// read exactly, opens nothing.
std::optional<rom::rom_image> open_typed_path(console& con, const typed_line& typed);

}  // namespace quandrel::console
