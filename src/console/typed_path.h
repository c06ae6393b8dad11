// A file name as the user typed, pasted or dropped it.
#pragma once

#include <optional>
#include <string_view>

#include "rom/rom_image.h"

namespace quandrel::console {

// `typed` without what pasting a path adds around it: blanks (spaces,
// tabs) at either end, then one pair of matching enclosing quotes (" or ').
// Nothing inside is touched.
std::string_view without_paste_marks(std::string_view typed);

// Opens the image that `typed` names: exactly as typed first, and only when
// nothing of that name exists, once more without its paste marks. A name
// with a zero byte in it, or one cut short (`cut`), opens nothing.
std::optional<rom::rom_image> open_typed_path(std::string_view typed, bool cut);

}  // namespace quandrel::console
