// The process's surroundings: its standard streams, signals and console.
#pragma once

#include "console/console_facts.h"
#include "rom/rom_image.h"

namespace quandrel::console {

class console;

// Makes the process safe to run in whatever surroundings it was started
// in, before anything else happens: a closed standard descriptor is taken
// by the null device (so an image can never get its number; without one
// the run ends with status 1), and a reader that went away or a file-size
// limit makes a call fail instead of killing the process. Does so once per
// process, and answers each time whether standard output was closed when
// it started: whatever is printed to it is lost.
bool prepare_surroundings();

// The decision `console_is_own` makes: one process alone on a console with
// a window, reading from it and writing to it. A hidden window counts, as
// Windows Terminal runs a double-clicked program in a pseudo console whose
// window is a hidden stand-in; no window at all (a front end's
// CREATE_NO_WINDOW), or a window its starter asked to hide (SW_HIDE), has
// nobody to read it.
bool console_is_own(const console_facts& facts);

// Whether a run has its console to itself, with a window to be read.
enum class console_kind {
    shared,  // a shell's, a terminal's, a script's, or none
    own,     // opened by Windows for this program alone
};

// `own` when the console is this run's alone, with a window to be read:
// Windows opened it for this program (a double-click in Explorer, a file
// dropped onto it), and standard input and output are that console. Its
// window closes when the run ends. Never on other systems, nor for a
// console without a window.
console_kind kind_of_this_console();

// Which of the console's streams are the open image, or may be: a stream
// on a disk file whose identity the system would not tell counts as one.
struct streams_on_image {
    bool input = false;
    bool output = false;
    bool errors = false;
    [[nodiscard]] bool any() const { return input || output || errors; }
};

// Compares each of `con`'s input and output, and standard error, with the
// file `image` names, by the two handles alone.
streams_on_image find_streams_on_image(console& con, const rom::resolved_file& image);

// Takes each stream of `streams` from the image: it is pointed at the null
// device, the output still buffered for it (the banner) is dropped and the
// output counts as lost, and the input as ended, so that no text of this
// run reaches the file.
void take_streams_from_image(console& con, const streams_on_image& streams);

}  // namespace quandrel::console
