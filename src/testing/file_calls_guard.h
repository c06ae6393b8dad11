// Swapping the image layer's file calls for a test's own.
#pragma once

#include "rom/platform_file.h"

namespace quandrel::testing {

// Points the image layer at `calls` while it lives, and back at the table it
// found when it ends, whatever happens in between: an assertion that fails
// and returns early leaves no test pointing at a table that is gone.
class file_calls_guard {
public:
    explicit file_calls_guard(const platform::file_calls& calls)
        : previous_(platform::active_file_calls) {
        platform::active_file_calls = &calls;
    }
    ~file_calls_guard() { platform::active_file_calls = previous_; }
    file_calls_guard(const file_calls_guard&) = delete;
    file_calls_guard& operator=(const file_calls_guard&) = delete;

private:
    const platform::file_calls* previous_;
};

}  // namespace quandrel::testing
