#include "console/surroundings.h"

#include <cstdint>

#include "console/console.h"
#include "console/console_platform.h"

namespace quandrel::console {

bool prepare_surroundings() {
    // Global, once a process: the descriptors are filled and the signals
    // set by the first run, and what it found holds for every later one.
    static const bool output_was_closed = [] {
        const bool closed = system_console::fill_closed_standard_descriptors();
        system_console::prepare_signals_and_modes();
        return closed;
    }();
    return output_was_closed;
}

bool console_is_own(const console_facts& facts) {
    return facts.attached_processes == 1 && facts.has_window && !facts.started_hidden &&
           facts.input_is_console && facts.output_is_console;
}

console_kind kind_of_this_console() {
    return console_is_own(system_console::read_console_facts()) ? console_kind::own
                                                                : console_kind::shared;
}

streams_on_image find_streams_on_image(console& con, const rom::resolved_file& image) {
    // Only a stream that is surely another file is let be.
    const auto on_image = [&image](std::intptr_t stream) {
        return rom::stream_is_file(image, stream) != platform::identity_match::different;
    };
    return {.input = on_image(system_console::input_handle_of(con.input().stream())),
            .output = on_image(con.output().handle()),
            .errors = on_image(system_console::error_handle())};
}

void take_streams_from_image(console& con, const streams_on_image& streams) {
    if (streams.output) {
        // Not one more byte of this run goes there, the banner included.
        con.output().drop();
        con.output().mark_lost();
        con.output().write_to(system_console::point_output_at_null_device(con.output().handle()));
    }
    if (streams.input) {
        con.input().take_away();
        system_console::point_input_at_null_device(con.input().stream());
    }
    if (streams.errors) system_console::point_errors_at_null_device();
}

}  // namespace quandrel::console
