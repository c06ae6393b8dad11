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
};

struct tool_run_options {
    std::string input;          // the whole of standard input, then its end
    bool unprivileged = false;  // as a user without special rights
    std::string directory;      // where it runs; empty for the tests' own
};

// Runs the tool with `arguments` after its name and waits for it to end.
tool_result run_tool(const std::vector<std::string>& arguments,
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

// True when the tool runs through QUANDREL_TOOL_RUNNER.
bool tool_runs_emulated();

// The banner the tool prints first, with the platform it was built for
// (QUANDREL_TOOL_PLATFORM, else this system's).
std::string expected_banner();

}  // namespace quandrel::testing
