// Runs the built quandrel executable as a user would, for end-to-end tests.
//
// The executable is the one this build made, or the one QUANDREL_TOOL names;
// QUANDREL_TOOL_RUNNER, when set, is a program that runs it (an emulator).
#pragma once

#include <string>
#include <vector>

namespace quandrel::testing {

struct tool_result {
    std::string output;  // everything written to standard output
    std::string errors;  // everything written to standard error
    int status = -1;     // the exit status, or -1 when it did not exit normally
    bool timed_out = false;
    // It printed more than a test takes (64 MiB): its streams were closed
    // and the rest not read.
    bool output_cut = false;
    double cpu_seconds = 0;  // the processor time it used, user and system
};

// What the tool's standard output is.
enum class output_end {
    captured,     // a pipe the test reads
    closed,       // no descriptor at all
    full_device,  // /dev/full: every write fails with "no space"
    reader_gone,  // a pipe whose reading end was closed before the start
    // A non-blocking pipe with ten bytes free when the tool starts; its
    // reader begins to read only half a second later.
    full_pipe_read_late,
    file,  // the file `output_path` names
};

struct tool_run_options {
    std::string input{};        // the whole of standard input, then its end
    bool unprivileged = false;  // as a user without special rights
    std::string directory{};    // where it runs; empty for the tests' own

    // Surroundings a careless or hostile caller may start the tool in.
    bool input_closed = false;
    std::string input_path{};       // standard input opened on this path instead
    bool input_read_write = false;  // ... for reading and writing, as "0<>" does
    bool input_nonblocking = false;
    int input_delay_ms = 0;  // the input is written only after this long
    output_end output = output_end::captured;
    // With `output_end::file`: the file, opened for reading and writing
    // (as "1<>" does) or, with `output_appends`, for appending (">>").
    std::string output_path{};
    bool output_appends = false;
    bool errors_closed = false;
    std::string errors_path{};  // standard error appended to this file (as "2>>" does)
    // The Nth read (pread64) of the file `failing_read_path` (relative to
    // `directory`) fails with EIO, injected by strace; 0: none.
    int failing_read = 0;
    std::string failing_read_path = "rom.sfc";
    // Faults strace injects into the calls that access `injected_path`
    // (relative to `directory`; through a descriptor too), as its -e
    // options name them: "inject=statx:error=EIO:when=3". An empty
    // `injected_path`: the calls on any path, or on none.
    std::vector<std::string> injected{};
    std::string injected_path = "rom.sfc";
    // RLIMIT_FSIZE in bytes; 0: 256 MiB, so that a tool that writes without
    // end fails its test instead of filling the disk.
    long long file_size_limit = 0;
    long long address_space_limit = 0;  // RLIMIT_AS in bytes; 0: none
    // RLIMIT_NOFILE of 0: no descriptor may be opened, and `poll` of even one
    // descriptor fails (EINVAL).
    bool no_descriptors_left = false;
    // RLIMIT_NOFILE of this many descriptors; 0: as the test's own.
    int descriptor_limit = 0;
    // Descriptors 3 to 10 open (onto the null device) when it starts, as a
    // careless parent leaves them: every descriptor it opens has two digits.
    bool descriptors_inherited = false;
    // As on a Linux kernel older than 3.15 (4.11 for statx): `statx` is not
    // there and open-file-description locks are unknown (Linux only).
    bool old_kernel = false;
    // As in a chroot or container without device files: /dev is empty, so
    // there is no null device (Linux, as root only).
    bool no_null_device = false;
    // As in a chroot or container without /proc: the system's list of a
    // process's descriptors is not there (Linux, as root only).
    bool no_proc = false;
};

// True when this test binary, and so the tool beside it, is built with
// AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool tool_is_sanitized = true;
#else
inline constexpr bool tool_is_sanitized = false;
#endif

// Runs the tool with `arguments` after its name and waits for it to end.
tool_result run_tool(const std::vector<std::string>& arguments,
                     const tool_run_options& options = {});

// Runs another program (`command`: its path or a name looked up in PATH,
// then its arguments) in the surroundings `options` asks for but faults,
// and waits for it: a test's helpers, such as a disk's tools. A program
// that could not be started ends with 127.
tool_result run_program(const std::vector<std::string>& command,
                        const tool_run_options& options = {});

// One step of a dialogue: once the output ends with `prompt`, type `answer`
// and a line break.
struct terminal_exchange {
    std::string prompt;
    std::string answer;
};

// Runs the tool without arguments on a pseudo-terminal (no echo, no output
// translation) and answers each prompt only after it has appeared.
tool_result run_tool_on_terminal(const std::vector<terminal_exchange>& exchanges,
                                 const std::string& directory);

// Empty when a child can have an empty /dev and /proc of its own (a mount
// namespace of its own, as root on Linux), else why not: a chroot whose /
// is not a mount point, say, cannot make its mounts private.
std::string why_no_folder_of_its_own();

// Empty when a pseudo-terminal can be opened here, else why not (no
// /dev/ptmx, no /dev/pts).
std::string why_no_pseudo_terminal();

// True when the tool runs on an emulated system of another kind (Wine runs
// a Windows build: QUANDREL_TOOL_PLATFORM names another system), where
// POSIX descriptors, locks and users are not the tool's own.
bool tool_runs_on_emulated_system();

// True when the tool runs through QUANDREL_TOOL_RUNNER at all, a processor
// emulator such as qemu-user included, whose own memory counts as the
// tool's.
bool tool_runs_through_a_runner();

// True when the tool under test was built for Windows
// (QUANDREL_TOOL_PLATFORM says so).
bool tool_is_for_windows();

// The banner the tool prints first, with the platform it was built for
// (QUANDREL_TOOL_PLATFORM, else this system's).
std::string expected_banner();

}  // namespace quandrel::testing
