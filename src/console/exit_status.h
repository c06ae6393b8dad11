// What the process tells its caller when it ends.
#pragma once

namespace quandrel::console {

enum class exit_status : int {
    success = 0,      // the run did its job, or the user chose to stop
    failure = 1,      // the image could not be opened, or the title not written
    usage_error = 2,  // the arguments were wrong; the usage text was shown
};

}  // namespace quandrel::console
