// The question-and-answer dialogue, for a start without arguments.
#pragma once

#include <optional>

#include "console/console.h"
#include "console/exit_status.h"

namespace quandrel::console {

// Asks for an image until one opens or "exit" is typed, then for a title or
// "restore", then for a confirmation, and writes only on "yes". A
// `dropped_path` (a file dropped onto the program) is the first file answer,
// taken without the prompt; null asks from the start.
run_outcome run_interactive(console& con, const char* dropped_path = nullptr);

// Two files dropped onto the program together, in either order: when one
// is an image of the game and the other an IPS, BPS or UPS patch, prints
// the check and the patch's fit as -c PATCH does and, when a copy of the
// image fits, asks whether to write the patched copy under the name the
// verdict gave, and writes it on "y" as -p PATCH -o NAME does. Nothing
// (and nothing printed) when the two are not such a pair.
std::optional<run_outcome> run_dropped_patch(console& con, const char* first, const char* second);

}  // namespace quandrel::console
