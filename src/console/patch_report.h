// The patch a user holds, held against the image (-c PATCH): what the
// patch is, what it was made from and makes, which copy of the image it
// fits, and the one -p command that makes the patched copy.
#pragma once

#include <string>

#include "console/console.h"
#include "console/exit_status.h"
#include "rom/rom_image.h"

namespace quandrel::console {

// What the check of a patch came to.
struct patch_check_outcome {
    exit_status status = exit_status::failure;
    // The patched copy's name that the verdict gave, when some copy of the
    // image fits the patch; empty when none does, the patch is refused or
    // could not be read, or every name tried is taken.
    std::string copy_name{};
};

// Prints the check of `image` (named `path`) as -c does, then the patch's
// lines. `success` when the patch fits the file as it is, `check_findings`
// when it fits only another copy, none, could not be told, or is refused;
// `failure` when the image or the patch could not be opened or read.
patch_check_outcome print_patch_check(console& con, const char* path, const rom::rom_image& image,
                                      const char* patch_path);

// What applying a patch came to: its status, and whether the patched copy
// stands under its name (also when its folder's sync then failed).
struct patch_apply_outcome {
    exit_status status = exit_status::failure;
    bool written = false;
};

// Applies the patch `patch_path` to the copy of `image`, an image of the
// game, that it fits, and writes the result into the new file `out_path`
// exactly as -o writes a copy: with a copier header when its name ends in
// .smc.
// `success` when the patched copy was written and verified, or written
// (an IPS patch names nothing to verify it by) with its header told;
// `check_findings` when written but an IPS patch's header could not be
// told; `failure` when nothing was written, or the copy's folder could not
// be synced.
patch_apply_outcome print_patch_apply(console& con, const rom::rom_image& image,
                                      const char* patch_path, const char* out_path);

}  // namespace quandrel::console
