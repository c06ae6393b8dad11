// One run's console: the input it reads, the output it writes, and what
// became of each.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"

namespace quandrel::console {

class console {
public:
    console(std::FILE* input, std::FILE* output) : input_(input), output_(output) {}

    void print(std::string_view text) { output_.print(text); }

    template <typename... Arguments>
    void print_formatted(const format_text& format, Arguments... arguments) {
        output_.print_formatted(format, arguments...);
    }

    // Shows what has been printed, then reads one line (see
    // `console_input::read_line`).
    std::optional<typed_line> read_line() {
        output_.flush();
        return input_.read_line();
    }

    // Shows what has been printed, then waits for Enter.
    void wait_for_enter() {
        output_.flush();
        input_.wait_for_enter();
    }

    // True when everything printed reached its reader and no read failed:
    // only then did the run show and take what it had to.
    bool worked() { return output_.delivered() && !input_.failed(); }

    console_input& input() { return input_; }
    console_output& output() { return output_; }

private:
    console_input input_;
    console_output output_;
};

}  // namespace quandrel::console
