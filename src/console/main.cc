/*
 * Starts the program by handing the arguments, on Windows first turned from wide units into UTF-8,
 * and the kind of console to `run`, whose status becomes the exit code.
 */
#include "console/command_line.h"
#include "console/surroundings.h"
#include "console/utf8_arguments.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    const quandrel::console::utf8_arguments arguments(argc, argv);
    return static_cast<int>(quandrel::console::run(arguments.count(), arguments.values(),
                                                   quandrel::console::kind_of_this_console()));
}
#else
int main(int argc, char** argv) {
    return static_cast<int>(
        quandrel::console::run(argc, argv, quandrel::console::kind_of_this_console()));
}
#endif
