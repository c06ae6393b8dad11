// Bytes that outside input decides (a path, a title) as the check and the
// copy show them.
#pragma once

#include <string_view>

#include "console/console.h"

namespace quandrel::console {

// Prints `bytes` with every byte that is not printable ASCII, and '"' and
// '\', as \xNN: a name can never start a line of its own nor send the
// terminal a control sequence.
void print_escaped(console& con, std::string_view bytes);

}  // namespace quandrel::console
