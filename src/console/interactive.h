// The question-and-answer dialogue, for a start without arguments.
#pragma once

#include "console/exit_status.h"

namespace quandrel::console {

// Asks for an image until one opens or "exit" is typed, then for a title or
// "restore", then for a confirmation, and writes only on "yes".
exit_status run_interactive();

}  // namespace quandrel::console
