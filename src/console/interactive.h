// The question-and-answer dialogue, for a start without arguments.
#pragma once

#include "console/console.h"
#include "console/exit_status.h"

namespace quandrel::console {

// Asks for an image until one opens or "exit" is typed, then for a title or
// "restore", then for a confirmation, and writes only on "yes". A
// `dropped_path` (a file dropped onto the program) is the first file answer,
// taken without the prompt; null asks from the start.
run_outcome run_interactive(console& con, const char* dropped_path = nullptr);

}  // namespace quandrel::console
