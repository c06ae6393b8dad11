// What the console layer asks of the system it runs on. Each system's
// answers are in files of their own (`*_posix.cc`, `*_windows.cc`), and the
// build takes one set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console/console_facts.h"

namespace quandrel::console::system_console {

// -- Output (console_output_*.cc)

// The system's handle of `stream`: a descriptor on POSIX, a HANDLE on
// Windows; standard output's own for stdout.
std::intptr_t output_handle_of(std::FILE* stream);

// What one write of the output came to.
struct written {
    std::size_t taken;  // the bytes done with (all of them when it failed)
    bool failed;        // the output failed: the text is lost
};

// Writes `bytes` to `handle`, waiting while it would block. All of them are
// taken unless a character cut at the end waits for its rest (a console on
// Windows), which `all` asks not to wait for.
written write_output(std::intptr_t handle, const char* bytes, std::size_t size, bool all);

// -- Input (console_input_*.cc)

// The next byte of `input`, or EOF.
int next_byte(std::FILE* input);

// After a byte read of `input` failed with `error`: waits where the input
// would have blocked and answers whether to read again; false on any other
// error, and when the wait failed.
bool wait_if_it_would_block(std::FILE* input, int error);

// True when `input` is a console that hands over whole lines of its own
// (Windows); never elsewhere.
bool reads_a_console(const std::FILE* input);

// What reading one line of a console came to.
enum class console_read {
    line,    // a line was read
    ended,   // Ctrl+Z, Enter: the end of the input
    failed,  // the read failed, or was cut short by Ctrl+C
};

// Reads one line from the console (only where `reads_a_console`), into
// `buffer` as UTF-8, at most `limit` bytes of it, as `line`.
console_read read_console_line(char* buffer, std::size_t limit, typed_line& line);

// -- Surroundings (surroundings_*.cc)

// True once Ctrl+C or Ctrl+Break came (Windows); never elsewhere.
bool interrupted();

// Gives each closed standard descriptor the null device, so that no file
// opened later gets its number (POSIX); ends the process with status 1 when
// one cannot be filled. Nothing to fill on Windows, whose files are handles.
// True when standard output was closed: whatever is printed to it is lost.
bool fill_closed_standard_descriptors();

// A reader that went away or a file-size limit makes a call fail instead
// of killing the process (POSIX); standard input passes bytes unchanged and
// Ctrl+C is caught (Windows).
void prepare_signals_and_modes();

// What the system tells of the console the run was started in (Windows);
// nothing elsewhere.
console_facts read_console_facts();

// The system's handles of `input` and of standard error.
std::intptr_t input_handle_of(std::FILE* input);
std::intptr_t error_handle();

// Points the stream at the null device; the process ends with status 1
// where it cannot be (POSIX), as the stream would stay on the image.
void point_input_at_null_device(std::FILE* input);
// Returns the handle the console's output writes to from then on.
std::intptr_t point_output_at_null_device(std::intptr_t output);
void point_errors_at_null_device();

}  // namespace quandrel::console::system_console
