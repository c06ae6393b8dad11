// The patch a user holds, held against the image (-c PATCH): what the
// patch is, what it was made from and makes, which copy of the image it
// fits, and the one -p command that makes the patched copy.
#pragma once

#include "console/console.h"
#include "console/exit_status.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// Prints the check of `image` (named `path`) as -c does, then the patch's
// lines. `success` when the patch fits the file as it is, `check_findings`
// when it fits only another copy, none, could not be told, or is refused;
// `failure` when the image or the patch could not be opened or read.
exit_status print_patch_check(console& con, const char* path, const rom::rom_image& image,
                              const char* patch_path);

}  // namespace quandrel::console
