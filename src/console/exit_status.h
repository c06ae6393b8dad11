// What a run comes to, and what the process tells its caller when it ends.
#pragma once

namespace quandrel::console {

enum class exit_status : int {
    // The run did its job, or the user chose to stop.
    success = 0,
    // The image could not be opened, is no image of the game, could not be
    // read, or its title could not be written; or the output did not all
    // reach its reader, or reading the dialogue's input failed.
    failure = 1,
    // The arguments were wrong; the usage text was shown.
    usage_error = 2,
    // The check ran and found anything but a clean known release whose name
    // agrees with its header.
    check_findings = 3,
};

// What a mode did: the status it ends with, whether a title was written
// and kept (the write, its sync and the close all succeeded), and whether a
// patched copy was made and stands under its name.
struct run_outcome {
    exit_status status = exit_status::success;
    bool title_written = false;
    bool patched_copy_written = false;
};

}  // namespace quandrel::console
