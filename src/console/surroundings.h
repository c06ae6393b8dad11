// The process's surroundings: its standard streams, signals and console.
#pragma once

#include <cstdio>

#include "rom/rom_image.h"

namespace quandrel::console {

// Makes the process safe to run in whatever surroundings it was started
// in, before anything else happens: a closed standard descriptor is taken
// by the null device (so an image can never get its number; without one
// the run ends with status 1), and a reader that went away or a file-size
// limit makes a call fail instead of killing the process. A standard
// output that was closed counts as lost. Once per process.
void prepare_surroundings();

// What Windows tells of the console a run was started in.
struct console_facts {
    unsigned attached_processes = 0;  // the processes that share it, this one included
    bool has_window = false;          // it has a window, shown or hidden
    bool input_is_console = false;    // standard input reads it
    bool output_is_console = false;   // standard output writes to it
    bool started_hidden = false;      // its start-up info asked for a hidden window
};

// The decision `console_is_own` makes: one process alone on a console with
// a window, reading from it and writing to it. A hidden window counts, as
// Windows Terminal runs a double-clicked program in a pseudo console whose
// window is a hidden stand-in; no window at all (a front end's
// CREATE_NO_WINDOW), or a window its starter asked to hide (SW_HIDE), has
// nobody to read it.
bool console_is_own(const console_facts& facts);

// True when the console is this run's alone, with a window to be read:
// Windows opened it for this program (a double-click in Explorer, a file
// dropped onto it), and standard input and output are that console. Its
// window closes when the run ends. Never on other systems, nor for a
// console without a window.
bool console_is_own();

// Where the console's text comes from and goes to: standard input and
// output, unless a test or a fuzz target hands in streams of its own.
// Forgets an earlier input failure and lost output.
void use_console_streams(std::FILE* input, std::FILE* output);

// Which of the console's streams are the open image, or may be: a stream
// on a disk file whose identity the system would not tell counts as one.
struct streams_on_image {
    bool input = false;
    bool output = false;
    bool errors = false;
    [[nodiscard]] bool any() const { return input || output || errors; }
};

// Compares each of the console's input, output and standard error with
// the file `image` names, by the two handles alone.
streams_on_image find_streams_on_image(const rom::resolved_file& image);

// Takes each stream of `streams` from the image: it is pointed at the null
// device, the output still buffered for it (the banner) is dropped and the
// output counts as lost, and the input as ended, so that no text of this
// run reaches the file.
void take_streams_from_image(const streams_on_image& streams);

}  // namespace quandrel::console
